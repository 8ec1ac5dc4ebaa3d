// The framework side of the driver: device add, unload and clean-up, the control device, and the
// PnP, power, power-policy and WiFiCx entry points the device registers.
#include "platform/wificx/wificxmain.h"

#include "Common/cnm.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmesync.h"
#include "kshim/netadapter.h"
#include "kshim/rtl.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_fwlog.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/rxqueue.h"

// Carries a device through its life under the framework: device add creates it with the adapter as
// its context, hardware preparation builds the software blocks, maps the register BAR and
// registers the interrupt, and release undoes this in reverse. The adapter's Switches record which
// preparation steps succeeded, so that release knows what to undo. One control device is shared by
// the driver's devices; its context points to the adapter that private requests reach, and context
// clean-up moves that pointer or deletes the control device.
UCHAR g_EnableSystemEventLog;
// Null while no control device exists. QZCxCreateControlDevice sets it only after creation has
// fully succeeded, and EvtDeviceContextCleanup clears it with the last device.
WDFDEVICE g_ControlDevice;
ULONG g_NdisVersion;

namespace {

// The devices of the driver that exist, so that the one control device can pass to a device that stays
// when the device it serves goes away. A slot is claimed and given back atomically.
#define QZCX_MAX_DEVICES 8
// Holds plain pointers without references: EvtDriverDeviceAdd fills a slot, and
// EvtDeviceContextCleanup has to empty it before the adapter context goes away.
PMP_ADAPTER g_Devices[QZCX_MAX_DEVICES];

// The exchange stores the adapter only where the slot still holds null and returns the old value,
// so a null result means this call won the slot. With slots 0 and 1 taken, the exchanges there
// return non-null and slot 2 is claimed; with all eight taken the result is FALSE.
BOOLEAN RememberDevice(PMP_ADAPTER adapter)
{
    for (PMP_ADAPTER& slot : g_Devices) {
        if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), adapter, nullptr) == nullptr) {
            return TRUE;
        }
    }
    return FALSE;
}

// The exchange empties a slot only if it holds this adapter, so a device that never got a slot
// passes through without effect and the entries of other devices stay.
void ForgetDevice(PMP_ADAPTER adapter)
{
    for (PMP_ADAPTER& slot : g_Devices) {
        (void)InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), nullptr, adapter);
    }
}

// Returns the first occupied slot in table order, or null when no device is left. No reference is
// taken on the adapter returned.
PMP_ADAPTER AnyDevice()
{
    for (PMP_ADAPTER& slot : g_Devices) {
        PMP_ADAPTER adapter = static_cast<PMP_ADAPTER>(__atomic_load_n(&slot, __ATOMIC_ACQUIRE));
        if (adapter != nullptr) {
            return adapter;
        }
    }
    return nullptr;
}

// Names of the framework's device power states, for traces.
const PCSTR kPowerStateNames[] = {
    "Invalid", "D0", "D1", "D2", "D3", "D3Final", "PowerDevicePrepareForHibernation", "PowerDeviceMaximum",
};

DECLARE_CONST_UNICODE_STRING(kControlDeviceName, u"\\Device\\QZLWLAN");
// The link makes the kernel device name reachable for user-mode programs through the Win32 device
// namespace.
DECLARE_CONST_UNICODE_STRING(kControlDeviceLink, u"\\DosDevices\\QZLWLAN");
// Access list in SDDL: the local system has full access, administrators read, write and execute,
// everyone read and write, and restricted code read. It is applied when the initialisation object
// is allocated.
DECLARE_CONST_UNICODE_STRING(kControlDeviceSddl, u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)");

}  // namespace

// The state is the index into kPowerStateNames, so the order of the names must match the
// framework's enumeration: value 1 gives "D0" and value 5 gives "D3Final".
PCSTR QZCxPowerStateName(WDF_POWER_DEVICE_STATE state)
{
    // The unsigned cast turns a negative value into a very large index, so the single upper-bound
    // test catches both ends. With eight names, index 8 already gives the fallback text.
    ULONG index = static_cast<ULONG>(state);
    return index < sizeof(kPowerStateNames) / sizeof(kPowerStateNames[0]) ? kPowerStateNames[index]
                                                                          : "UnKnownPowerState";
}

// ================================================================================================
// device add
// ================================================================================================
namespace {

// Device add after the device exists: WiFiCx, the WDI peer version, power capabilities and policy,
// the wake-support event-log entry and the control device.
NTSTATUS InitializeNewDevice(WDFDEVICE device, PMP_ADAPTER adapter)
{
    WIFI_DEVICE_CONFIG wifi;
    WIFI_DEVICE_CONFIG_INIT(&wifi, QZL_WDI_VERSION, EvtWiFiDeviceSendCommand, EvtWiFiDeviceCreateAdapter,
                            EvtWiFiDeviceCreateDirectDevice);
    // Needs a created device whose initialisation object went through WifiDeviceInitConfig. The
    // configuration names the callbacks through which WiFiCx delivers commands and asks for net
    // adapters and Wi-Fi Direct devices.
    NTSTATUS status = WifiDeviceInitialize(device, &wifi);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 7 (WifiDeviceInitialize) failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }

    PlatformZeroMemory(&adapter->TlvContext, sizeof(adapter->TlvContext));
    // Has to follow the clearing of TlvContext, which would wipe the version again.
    adapter->TlvContext.PeerVersion = WifiDeviceGetOsWdiVersion(device);
    WdiInitCntlBlock(adapter);

    WDF_DEVICE_POWER_CAPABILITIES caps;
    WDF_DEVICE_POWER_CAPABILITIES_INIT(&caps);
    caps.DeviceD1 = WdfFalse;
    caps.DeviceD2 = WdfFalse;
    caps.WakeFromD0 = WdfTrue;
    caps.WakeFromD1 = WdfTrue;
    caps.WakeFromD2 = WdfTrue;
    caps.WakeFromD3 = WdfTrue;
    caps.DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
    caps.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    // S1 to S3 and hibernation map to D3 alike, so the device goes to the same low-power state
    // whichever of them the system enters.
    caps.DeviceState[PowerSystemSleeping1] = PowerDeviceD3;
    caps.DeviceState[PowerSystemSleeping2] = PowerDeviceD3;
    caps.DeviceState[PowerSystemSleeping3] = PowerDeviceD3;
    caps.DeviceState[PowerSystemHibernate] = PowerDeviceD3;
    caps.DeviceState[PowerSystemShutdown] = PowerDeviceMaximum;
    // Together with SystemWake this says that the device can signal a wake from D3 while the
    // system sleeps no deeper than S3.
    caps.DeviceWake = PowerDeviceD3;
    caps.SystemWake = PowerSystemSleeping3;
    caps.D1Latency = 0xFFFFFFFFu;
    caps.D2Latency = 0xFFFFFFFFu;
    caps.D3Latency = 0xFFFFFFFFu;
    caps.IdealDxStateForSx = PowerDeviceD3;
    (void)WdfDeviceSetPowerCapabilities(device, &caps);

    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
    WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
    wake.DxState = PowerDeviceD3;
    wake.UserControlOfWakeSettings = WakeAllowUserControl;
    wake.Enabled = WdfUseDefault;
    wake.ArmForWakeIfChildrenAreArmedForWake = TRUE;
    wake.IndicateChildWakeOnParentWake = TRUE;
    status = WdfDeviceAssignSxWakeSettings(device, &wake);
    // The flag is set only when the framework accepted the settings. STATUS_POWER_STATE_INVALID
    // means that wake from the requested state is not possible on this device or its bus; device
    // add then goes on without the flag, while another error ends it.
    if (NT_SUCCESS(status)) {
        adapter->WakeFromSxSupported = 1;
    } else if (status != STATUS_POWER_STATE_INVALID) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 10 (Sx wake settings) failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }

    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleCanWakeFromS0);
    // PowerDeviceMaximum names no particular state: it leaves the choice of the idle state to the
    // framework, which goes by what the bus driver reports.
    idle.DxState = PowerDeviceMaximum;
    idle.IdleTimeout = QZL_S0_IDLE_TIMEOUT_MS;
    idle.UserControlOfIdleSettings = IdleAllowUserControl;
    idle.Enabled = WdfUseDefault;
    idle.PowerUpIdleDeviceOnSystemWake = WdfUseDefault;
    idle.ExcludeD3Cold = WdfUseDefault;
    // With this type the timeout above is only a hint where the system itself manages the idle
    // time.
    idle.IdleTimeoutType = SystemManagedIdleTimeoutWithHint;
    status = WdfDeviceAssignS0IdleSettings(device, &idle);
    // The same rule as for the Sx settings: a device that cannot wake from S0 idle keeps working
    // without idle power-down, and only other errors end device add.
    if (NT_SUCCESS(status)) {
        adapter->S0IdleSupported = 1;
    } else if (status != STATUS_POWER_STATE_INVALID) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 11 (S0 idle settings) failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }

    // Sx wake comes first and S0 idle second, so a device that got only its idle settings logs the
    // bytes 0 and 1. The array is built after both assignments so that it holds both outcomes.
    const UCHAR support[2] = {adapter->WakeFromSxSupported, adapter->S0IdleSupported};
    (void)WriteSystemEventLog(adapter, EVENT_LOG_WAKE_SUPPORT, 0, support, sizeof(support));

    // A failure here fails device add although the device already exists; the framework then
    // deletes the device, which runs EvtDeviceContextCleanup.
    status = QZCxCreateControlDevice(device);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 13 (control device) failed: 0x%08X",
                 static_cast<unsigned>(status));
    }
    return status;
}

}  // namespace

NTSTATUS EvtDriverDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit)
{
    UNREFERENCED_PARAMETER(driver);
    // NetAdapterCx and then WiFiCx must prepare the initialisation object before WdfDeviceCreate
    // consumes it.
    NTSTATUS status = NetDeviceInitConfig(deviceInit);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 1 (NetDeviceInitConfig) failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }
    status = WifiDeviceInitConfig(deviceInit);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 2 (WifiDeviceInitConfig) failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }

    // The callbacks are attached to the initialisation object and so have to be set before the
    // device is created. Prepare and release enclose the power cycles: the framework enters D0
    // after a successful prepare and leaves it before release.
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDeviceD0Entry = EvtDeviceD0Entry;
    pnp.EvtDeviceD0EntryPostInterruptsEnabled = EvtDeviceD0EntryPostInterruptsEnabled;
    pnp.EvtDeviceD0Exit = EvtDeviceD0Exit;
    pnp.EvtDeviceD0ExitPreInterruptsDisabled = EvtDeviceD0ExitPreInterruptsDisabled;
    pnp.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
    pnp.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
    pnp.EvtDeviceSurpriseRemoval = EvtDeviceEvtSurpriseRemoval;
    WdfDeviceInitSetPnpPowerEventCallbacks(deviceInit, &pnp);

    // The S0 callbacks serve idle power-down while the system runs, the Sx callbacks serve system
    // sleep. They belong to the idle and wake settings that InitializeNewDevice assigns later.
    WDF_POWER_POLICY_EVENT_CALLBACKS policy;
    WDF_POWER_POLICY_EVENT_CALLBACKS_INIT(&policy);
    policy.EvtDeviceArmWakeFromS0 = EvtDeviceArmWakeFromS0;
    policy.EvtDeviceDisarmWakeFromS0 = EvtDeviceDisarmWakeFromS0;
    policy.EvtDeviceWakeFromS0Triggered = EvtDeviceWakeFromS0Triggered;
    policy.EvtDeviceArmWakeFromSx = EvtDeviceArmWakeFromSx;
    policy.EvtDeviceDisarmWakeFromSx = EvtDeviceDisarmWakeFromSx;
    policy.EvtDeviceWakeFromSxTriggered = EvtDeviceWakeFromSxTriggered;
    WdfDeviceInitSetPowerPolicyEventCallbacks(deviceInit, &policy);

    WDF_OBJECT_ATTRIBUTES attributes;
    // The adapter lives in the device's context: the framework allocates it zeroed together with
    // the device and frees it after the clean-up callback, so the driver must neither allocate nor
    // free it.
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, MP_ADAPTER);
    attributes.EvtCleanupCallback = EvtDeviceContextCleanup;
    WDFDEVICE device = nullptr;
    // On success the framework takes over the initialisation object and nulls the pointer, so
    // nothing after this line may configure the device through deviceInit.
    status = WdfDeviceCreate(&deviceInit, &attributes, &device);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add step 5 (WdfDeviceCreate) failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }

    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    adapter->Device = device;
    adapter->Signature = MP_ADAPTER_SIGNATURE;
    // An adapter without a slot could never take over the control device, so a ninth device at the
    // same time is refused. The error makes the framework delete the device just created.
    if (!RememberDevice(adapter)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "device add: more than %u devices", static_cast<unsigned>(QZCX_MAX_DEVICES));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Each adapter gets its own copy of the switch DriverEntry read. It is set before
    // InitializeNewDevice, which already writes an event-log entry.
    adapter->EnableSystemEventLog = g_EnableSystemEventLog;
    adapter->Pdo = WdfDeviceWdmGetPhysicalDevice(device);
    adapter->Fdo = WdfDeviceWdmGetDeviceObject(device);
    LogEventDriverInit(adapter);

    // Whatever the outcome of the steps after device creation, the OS version is read.
    status = InitializeNewDevice(device, adapter);
    (void)QZCXGetOSVersion(adapter);
    // This is the outcome of InitializeNewDevice alone; a failed version query does not fail
    // device add.
    return status;
}

NTSTATUS QZCXGetOSVersion(PMP_ADAPTER adapter)
{
    RTL_OSVERSIONINFOW version = {};
    // RtlGetVersion requires the caller to set the size, which tells it the variant of the
    // structure to fill.
    version.dwOSVersionInfoSize = sizeof(version);
    NTSTATUS status = RtlGetVersion(&version);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "OS version not read: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_INIT, "OS version %u.%u build %u", static_cast<unsigned>(version.dwMajorVersion),
             static_cast<unsigned>(version.dwMinorVersion), static_cast<unsigned>(version.dwBuildNumber));
    // Reached only after a successful query, so a failure leaves the stored build number as it
    // was.
    adapter->OsBuildNumber = version.dwBuildNumber;
    return STATUS_SUCCESS;
}

// ================================================================================================
// unload and clean-up
// ================================================================================================
VOID EvtDriverUnload(WDFDRIVER driver)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_INIT, "driver unload");
    PrivateOidResetToolValue();
    // Pairs with WPP_INIT_TRACING in DriverEntry and comes last, because nothing may trace after
    // it.
    WPP_CLEANUP(WdfDriverWdmGetDriverObject(driver));
}

// The control device goes with the last device; while other devices stay, the one it served hands it
// to one of them.
VOID EvtDeviceContextCleanup(WDFOBJECT device)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // Must come before AnyDevice, which could otherwise return the very adapter that is going
    // away.
    ForgetDevice(adapter);
    if (g_ControlDevice != nullptr) {
        PQZCX_CONTROL_DEVICE control = QZCxGetControlDeviceContext(g_ControlDevice);
        PMP_ADAPTER next = AnyDevice();
        // A control device does not belong to a PnP device, so the framework does not remove it
        // with one; left alone it would keep the driver from unloading.
        if (next == nullptr) {
            WdfObjectDelete(g_ControlDevice);
            g_ControlDevice = nullptr;
        } else if (control->Adapter == adapter) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_PNP, "the control device now serves device 0x%04X",
                     static_cast<unsigned>(next->DeviceId));
            // The release store pairs with the acquire load in QZCxEvtIoDeviceControl, so a
            // request gets either the old adapter or the new one. With devices A and B and the
            // control device serving A, the clean-up of A moves it to B, while the clean-up of B
            // changes nothing.
            __atomic_store_n(&control->Adapter, next, __ATOMIC_RELEASE);
        }
    }
    LogEventDriverUnload(adapter);
}

// A net adapter goes away: the port it served gives back its station entries (a group owner's) and
// its firmware BSS slot, and forgets the adapter.
VOID EvtAdapterContextCleanup(WDFOBJECT netAdapter)
{
    PQZCX_NET_ADAPTER context = QZCxGetNetAdapterContext(netAdapter);
    PMP_ADAPTER adapter = context->Adapter;
    // The framework zeroes a new context, so null marks a net adapter that was never tied to an
    // adapter and has nothing to give back.
    if (adapter == nullptr) {
        return;
    }
    USHORT portIndex = WifiAdapterGetPortId(reinterpret_cast<NETADAPTER>(netAdapter));
    // The port id is the index into PortList. An id of MP_MAX_PORTS or more counts as no port, so
    // the array is never read past its end.
    PMP_PORT port = portIndex < MP_MAX_PORTS ? adapter->PortList[portIndex] : nullptr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_PNP, "net adapter of port %u goes away", static_cast<unsigned>(portIndex));
    if (port == nullptr) {
        return;
    }
    if (port->PortType == WFD_GO) {
        (void)MlmeSyncDeInitMacTab(port);
    }
    (void)cnmFreeBssInfo(adapter, GetBssIndexSlotByPort(adapter, port));
    // Only the link to the net adapter is cut; the port record itself stays in PortList.
    port->NetAdapter = nullptr;
}

VOID EvtWifiDirectDeviceContextCleanup(WDFOBJECT wifiDirectDevice)
{
    PMP_ADAPTER adapter = QZCxGetWifiDirectDeviceContext(wifiDirectDevice)->Adapter;
    if (adapter == nullptr) {
        return;
    }
    // The port is found by its type and not by an id taken from the object. Without a port of that
    // type there is nothing to give back.
    PMP_PORT port = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (port == nullptr) {
        return;
    }
    (void)MlmeSyncDeInitMacTab(port);
    (void)cnmFreeBssInfo(adapter, GetBssIndexSlotByPort(adapter, port));
}

// ================================================================================================
// control device
// ================================================================================================
namespace {

// Control device creation after its initialisation object exists: name, shutdown notification,
// the device with its context, the symbolic link and the sequential default queue. On return *init
// is null once the framework device consumed it, and *control is the device once created.
NTSTATUS BuildControlDevice(PMP_ADAPTER adapter, PWDFDEVICE_INIT* init, WDFDEVICE* control)
{
    // Several handles may be open at the same time.
    WdfDeviceInitSetExclusive(*init, FALSE);
    // The symbolic link made below needs a named device to point to.
    NTSTATUS status = WdfDeviceInitAssignName(*init, &kControlDeviceName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WdfControlDeviceInitSetShutdownNotification(*init, EvtShutdownNotification, WdfDeviceShutdown);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZCX_CONTROL_DEVICE);
    // Success nulls *init, while failure leaves it set. QZCxCreateControlDevice uses exactly this
    // to decide whether the initialisation object is still its own to free.
    status = WdfDeviceCreate(init, &attributes, control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Set before the queue exists, so that the request handler finds an adapter from its first
    // call on.
    QZCxGetControlDeviceContext(*control)->Adapter = adapter;
    status = WdfDeviceCreateSymbolicLink(*control, &kControlDeviceLink);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_IO_QUEUE_CONFIG queue;
    // As the default queue it receives the requests no other queue is set up for, and sequential
    // dispatch presents them to the driver one at a time.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queue, WdfIoQueueDispatchSequential);
    queue.PowerManaged = WdfUseDefault;
    queue.AllowZeroLengthRequests = FALSE;
    // This is the only handler set, so the framework itself fails request types such as read and
    // write.
    queue.EvtIoDeviceControl = QZCxEvtIoDeviceControl;
    return WdfIoQueueCreate(*control, &queue, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
}

}  // namespace

NTSTATUS QZCxCreateControlDevice(WDFDEVICE device)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // One control device serves the driver: a later device finds it made by an earlier one.
    if (g_ControlDevice != nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "the control device exists already");
        return STATUS_SUCCESS;
    }
    WDFDRIVER driver = WdfDeviceGetDriver(device);
    // The control device belongs to the driver and not to the device passed in; that device only
    // supplies the driver handle and the first adapter to serve.
    PWDFDEVICE_INIT init = WdfControlDeviceInitAllocate(driver, &kControlDeviceSddl);
    if (init == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "no control device initialisation object");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    WDFDEVICE control = nullptr;
    NTSTATUS status = BuildControlDevice(adapter, &init, &control);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "control device not created: 0x%08X", static_cast<unsigned>(status));
        // Non-null means that creation failed before the framework took the object over, so it
        // must be freed here. Once the device exists, freeing it as well would be a double free.
        if (init != nullptr) {
            WdfDeviceInitFree(init);
        }
        // The device was created but its link or its queue failed. Deleting the device also
        // removes what was already attached to it.
        if (control != nullptr) {
            WdfObjectDelete(control);
        }
        return status;
    }
    // Until this call the system lets nobody open the device, so no request can arrive at a
    // half-built one.
    WdfControlFinishInitializing(control);
    // Stored last: after a failed attempt the handle is still null and the next device added tries
    // again.
    g_ControlDevice = control;
    return STATUS_SUCCESS;
}

VOID QZCxEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputBufferLength, size_t inputBufferLength,
                            ULONG ioControlCode)
{
    UNREFERENCED_PARAMETER(outputBufferLength);
    UNREFERENCED_PARAMETER(inputBufferLength);
    WDFDEVICE control = WdfIoQueueGetDevice(queue);
    // The adapter is loaded anew for each request, because EvtDeviceContextCleanup may have moved
    // the control device to another one. A null adapter is passed on as it is.
    NdisCommonIoctlDeviceControl(
        control != nullptr ? __atomic_load_n(&QZCxGetControlDeviceContext(control)->Adapter, __ATOMIC_ACQUIRE) : nullptr,
        request, ioControlCode);
}

VOID EvtShutdownNotification(WDFDEVICE device)
{
    // Only the adapter the control device serves at this moment is notified.
    PMP_ADAPTER adapter = QZCxGetControlDeviceContext(device)->Adapter;
    if (adapter == nullptr) {
        return;
    }
    WriteOnce(adapter->ShutdownNotified, static_cast<UCHAR>(1));  // the command waits read it meanwhile
    // One snapshot is used for the range check and for both array accesses, so a concurrent change
    // of PendingScanPort cannot slip an unchecked index in between.
    const ULONG scanning = ReadOnce(adapter->PendingScanPort);
    // The range check must come before the access to PortList: a value of MP_MAX_PORTS or more
    // fails it and no scan status is indicated.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_OS_SCAN) && scanning < MP_MAX_PORTS && adapter->PortList[scanning] != nullptr) {
        PlatformIndicateScanStatus(adapter, adapter->PortList[scanning], 0, 1, 0);
    }
}

// ================================================================================================
// hardware preparation and release
// ================================================================================================
namespace {

// Initialising the head also makes its Flink non-null, which is how FreeRxReturnList tells a list
// that was set up from one that never was.
void InitRxReturnList(PRX_RETURN_LIST list)
{
    InitializeListHead(&list->Head);
    PlatformAllocateSpinLock(&list->Lock);
}

void FreeRxReturnList(PRX_RETURN_LIST list)
{
    if (list->Head.Flink == nullptr) {
        return;  // never initialised
    }
    // Each entry is unlinked under the list's lock and freed outside it, until the removal returns
    // null for an empty list. Link is embedded in the record, so CONTAINING_RECORD gives back the
    // address that was allocated.
    for (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&list->Head, &list->Lock); entry != nullptr;
         entry = ExInterlockedRemoveHeadList(&list->Head, &list->Lock)) {
        PlatformFreeMemory(CONTAINING_RECORD(entry, RX_RETURN_CONTEXT, Link), sizeof(RX_RETURN_CONTEXT));
    }
    PlatformFreeSpinLock(&list->Lock);
}

// The set of free return records without ring or record.
void EmptyRxReturnFree(PRX_RETURN_FREE free)
{
    free->Ring = nullptr;
    free->Head = 0;
    free->Count = 0;
    free->Capacity = 0;
}

// Sets up an empty set without a ring; FillRxReturnFreeList adds the ring and the records later.
// The lock is not part of EmptyRxReturnFree, which can therefore also run while the lock exists.
void InitRxReturnFree(PRX_RETURN_FREE free)
{
    EmptyRxReturnFree(free);
    PlatformAllocateSpinLock(&free->Lock);
}

void FreeRxReturnFree(PRX_RETURN_FREE free)
{
    if (free->Ring == nullptr) {
        return;  // never filled
    }
    // Only the Count records now in the set are freed here, each found by its position k through
    // RxReturnFreeSlot. Records waiting on the two return lists are freed by FreeRxReturnList.
    for (ULONG k = 0; k < free->Count; ++k) {
        PlatformFreeMemory(free->Ring[RxReturnFreeSlot(free, k)], sizeof(RX_RETURN_CONTEXT));
    }
    // The ring goes after its records, which are reached through it, and before EmptyRxReturnFree,
    // which clears the Capacity needed for the size.
    PlatformFreeMemory(free->Ring, free->Capacity * static_cast<ULONG>(sizeof(PRX_RETURN_CONTEXT)));
    EmptyRxReturnFree(free);
    PlatformFreeSpinLock(&free->Lock);
}

NTSTATUS FillRxReturnFreeList(PMP_ADAPTER adapter)
{
    PRX_RETURN_FREE free = &adapter->RxReturnFree;
    PVOID ring = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &ring, RX_RETURN_CONTEXT_COUNT * sizeof(PRX_RETURN_CONTEXT), TAG_ZVFR))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "ring of free receive return records not allocated");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The ring is attached before the first record is made, so that a failure part-way can be
    // undone from the set. If record 5 cannot be allocated, records 0 to 4 have already been put
    // and QZCxFreeResource releases them.
    free->Ring = static_cast<PRX_RETURN_CONTEXT*>(ring);
    // The capacity equals the number of records made below, so the ring has a place for each of
    // them.
    free->Capacity = RX_RETURN_CONTEXT_COUNT;
    for (ULONG index = 0; index < RX_RETURN_CONTEXT_COUNT; ++index) {
        PVOID block = nullptr;
        if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &block, sizeof(RX_RETURN_CONTEXT), TAG_ZVA0))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "receive return record %u not allocated", static_cast<unsigned>(index));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        auto* record = static_cast<PRX_RETURN_CONTEXT>(block);
        PlatformZeroMemory(record, sizeof(*record));
        record->Adapter = adapter;
        record->Signature = RX_RETURN_CONTEXT_SIGNATURE;
        record->Index = index;
        (void)QZCxRxReturnFreePut(adapter, record);
    }
    return STATUS_SUCCESS;
}

// The first memory resource large enough for the register BAR is mapped; a memory resource after it
// is traced and left alone, so that no mapping is ever lost.
void TakeMemoryResource(PPCI_HIF_CONTEXT hif, PCM_PARTIAL_RESOURCE_DESCRIPTOR d, ULONG index)
{
    ULONG length = d->u.Memory.Length;
    // The length test comes before the test for an existing mapping, so a small memory resource
    // listed ahead of the register BAR does not take its place.
    if (length < PCI_BAR_MIN_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "memory resource %u of 0x%X bytes is too small", static_cast<unsigned>(index),
                 static_cast<unsigned>(length));
        return;
    }
    if (hif->BarVa != nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "memory resource %u ignored: the BAR is already mapped",
                 static_cast<unsigned>(index));
        return;
    }
    // Mapped uncached, because register reads and writes must reach the device and not stop in the
    // processor's cache.
    PVOID va = MmMapIoSpaceEx(d->u.Memory.Start, length, PAGE_READWRITE | PAGE_NOCACHE);
    if (va == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "memory resource %u not mapped", static_cast<unsigned>(index));
        return;
    }
    // The BAR fields are written only after a successful mapping. A non-null BarVa therefore means
    // mapped, both for the test above and for the final check in QZCxPciInterfaceStart.
    hif->BarStart = d->u.Memory.Start;
    hif->BarLength = length;
    hif->BarVa = static_cast<PUCHAR>(va);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_PNP, "BAR at 0x%llX, 0x%X bytes mapped",
             static_cast<unsigned long long>(d->u.Memory.Start.QuadPart), static_cast<unsigned>(length));
}

// Configuration space is little-endian: the bytes 0x34, 0x12 at offset and offset + 1 give 0x1234.
// The caller must make sure that both bytes lie inside the buffer.
USHORT ConfigWord(const UCHAR* config, ULONG offset)
{
    return static_cast<USHORT>(config[offset] | (config[offset + 1] << 8));
}

// The prepare steps after the resources; a failure is traced and returned.
NTSTATUS PrepareAfterResources(WDFDEVICE device, PMP_ADAPTER adapter, WDFCMRESLIST raw, WDFCMRESLIST translated)
{
    // Comes first because QZCxPciInterfaceStart reads the configuration space through this
    // interface. The reference that comes with it is given back in EvtDeviceReleaseHardware.
    NTSTATUS status = WdfFdoQueryForInterface(device, &GUID_BUS_INTERFACE_STANDARD,
                                              reinterpret_cast<PINTERFACE>(&adapter->BusInterface),
                                              sizeof(BUS_INTERFACE_STANDARD), 1, nullptr);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "prepare hardware: no PCI bus interface: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    // A configuration without the value keeps its default.
    NTSTATUS flag = Ndis6CommonGetRegistryTestYBFlag(adapter);
    if (!NT_SUCCESS(flag)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "\"TestYBFlag\" not read (0x%08X): it stays %u",
                 static_cast<unsigned>(flag), static_cast<unsigned>(adapter->RegistryBlock.TestYBFlag));
    }
    status = QZCxPciInterfaceStart(adapter, raw, translated);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "prepare hardware: PCI interface start failed: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }
    // Each switch is set only after its step succeeded. A later failure returns without undoing
    // anything here, and EvtDeviceReleaseHardware reads the switches to see what to take down.
    adapter->Switches.PciInterfaceStarted = TRUE;

    // The locks and the chip registration share one switch. Both follow the PCI start, which has
    // by now stored the device id and mapped the registers.
    NdisCommonSpinLockInit(adapter);
    HalRegisterChip(adapter);
    adapter->Switches.SpinLocksAndChipRegistered = TRUE;
    // The detailed status is not passed on: whatever the cause, the caller sees
    // STATUS_UNSUCCESSFUL.
    if (!NT_SUCCESS(QZCxHifPciRegisterInterrupt(adapter->HifContext, raw, translated))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "prepare hardware: interrupt not registered");
        return STATUS_UNSUCCESSFUL;
    }
    adapter->Switches.InterruptRegistered = TRUE;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // On failure this call has already freed what it had allocated, so the switch stays clear and
    // release does not free it a second time.
    NTSTATUS status = QZCxAllocateResource(adapter);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "prepare hardware: resources not allocated: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }
    adapter->Switches.ResourcesAllocated = TRUE;
    // A failure in here keeps the resources allocated; the switch set just above leaves them to
    // EvtDeviceReleaseHardware.
    status = PrepareAfterResources(device, adapter, raw, translated);
    if (NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_PNP, "hardware prepared: device id 0x%04X, chip code 0x%04X",
                 adapter->DeviceId, adapter->HalInfo.ChipCode);
    }
    return status;
}

NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST translated)
{
    UNREFERENCED_PARAMETER(translated);
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // A power-up that failed after the first one leaves the framework no D0 exit to call: the NIC that
    // still runs is shut down before its hardware and blocks go.
    if (adapter->NicStarted && !adapter->NicShutDown) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "release hardware: the NIC still runs, shut it down first");
        QZCxShutdownNic(adapter);
    }
    if (adapter->Switches.InterruptRegistered) {
        // The framework deletes the interrupt object with the device.
        adapter->Switches.InterruptRegistered = FALSE;
    }
    // From here on the steps run in the reverse order of PrepareAfterResources. Each switch is
    // cleared once its step is undone, so a repeated call does not undo it twice.
    if (adapter->Switches.SpinLocksAndChipRegistered) {
        NdisCommonDeallocateAllSpinLock(adapter);
        adapter->Switches.SpinLocksAndChipRegistered = FALSE;
    }
    if (adapter->Switches.PciInterfaceStarted) {
        (void)NdisCommonHifIoSpaceUnmap(adapter);
        adapter->Switches.PciInterfaceStarted = FALSE;
    }
    // A non-null function means that the interface query succeeded and its reference is still
    // held.
    if (adapter->BusInterface.InterfaceDereference != nullptr) {
        adapter->BusInterface.InterfaceDereference(adapter->BusInterface.Context);
    }
    // Wiping the interface makes the test above fail on a repeated release, so the reference is
    // dropped only once.
    PlatformZeroMemory(&adapter->BusInterface, sizeof(adapter->BusInterface));
    // Last, because the steps above still use memory that QZCxFreeResource gives back.
    if (adapter->Switches.ResourcesAllocated) {
        QZCxFreeResource(adapter);
        adapter->Switches.ResourcesAllocated = FALSE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS QZCxAllocateResource(PMP_ADAPTER adapter)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The system time is in UTC; the adapter keeps the moment of allocation in local time.
    ExSystemTimeToLocalTime(&now, &adapter->ResourceAllocTime);
    // The lists first, so that the release of a partly built adapter finds them valid.
    InitRxReturnFree(&adapter->RxReturnFree);
    // The return lists are kept apart, one RxReturnSta and one RxReturnAp, each with its own lock.
    InitRxReturnList(&adapter->RxReturnSta);
    InitRxReturnList(&adapter->RxReturnAp);
    InitializeListHead(&adapter->Ioctl.PendingRequestList);
    PlatformAllocateSpinLock(&adapter->Ioctl.PendingRequestLock);
    adapter->Ioctl.PendingRequestCount = 0;
    // The release store makes the initialised list, lock and count visible before the ready mark,
    // so a reader that sees 1 with an acquire load also sees a usable list.
    __atomic_store_n(&adapter->Ioctl.PendingRequestListReady, static_cast<UCHAR>(1), __ATOMIC_RELEASE);

    // The adapter block is needed before CommonBlock is written below. Whatever the cause of a
    // failure, the caller gets STATUS_NO_MEMORY.
    NTSTATUS status = Ndis6CommonAllocAdapterBlock(adapter);
    if (!NT_SUCCESS(status)) {
        QZCxFreeResource(adapter);
        return STATUS_NO_MEMORY;
    }
    g_NdisVersion = NdisGetVersion();
    adapter->CommonBlock->NdisVersion = g_NdisVersion;

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // With the device as parent the framework deletes the lock no later than the device;
    // QZCxFreeResource normally deletes it earlier.
    attributes.ParentObject = adapter->Device;
    status = WdfSpinLockCreate(&attributes, &adapter->TxQueueLock);
    // Each further step runs only while the status is still a success, so the first failure skips
    // the rest and reaches the single clean-up below with its own status.
    if (NT_SUCCESS(status)) {
        status = QZCxAllocateOidParamBuffer(adapter);
    }
    if (NT_SUCCESS(status)) {
        status = WdiAllocateOidParamBuffer(adapter);
    }
    if (NT_SUCCESS(status)) {
        status = FillRxReturnFreeList(adapter);
    }
    // QZCxFreeResource copes with a partly built adapter, so it does not matter which step failed.
    if (!NT_SUCCESS(status)) {
        QZCxFreeResource(adapter);
    }
    if (NT_SUCCESS(status)) {
        fwLogCtrlPrepare();
    }
    return status;
}

// Serves both the normal release and a failed QZCxAllocateResource, so each part has to cope with
// something that was never allocated.
void QZCxFreeResource(PMP_ADAPTER adapter)
{
    // Every parked request is completed: none may stay behind its freed entry.
    if (adapter->Ioctl.PendingRequestList.Flink != nullptr) {
        // The loop ends because each call of QZCxCancelPendingRequest takes one entry off the
        // list. A null Flink above means the list was never initialised, and IsListEmpty must not
        // be asked about such a head.
        while (!IsListEmpty(&adapter->Ioctl.PendingRequestList)) {
            QZCxCancelPendingRequest(adapter);
        }
    }
    Ndis6CommonDeallocAdapterBlock(adapter);
    WdiFreeOidParamBuffer(adapter);
    QZCxFreeOidParamBuffer(adapter);
    QZCxFreeBandCapabilityLists(adapter);
    FreeRxReturnFree(&adapter->RxReturnFree);
    FreeRxReturnList(&adapter->RxReturnSta);
    FreeRxReturnList(&adapter->RxReturnAp);
    // The handle is cleared after the deletion, so that a second call does not delete the lock
    // again.
    if (adapter->TxQueueLock != nullptr) {
        WdfObjectDelete(adapter->TxQueueLock);
        adapter->TxQueueLock = nullptr;
    }
}

NTSTATUS QZCxPciInterfaceStart(PMP_ADAPTER adapter, WDFCMRESLIST raw, WDFCMRESLIST translated)
{
    UNREFERENCED_PARAMETER(raw);
    // HifContext has to be in place before this runs; it is used here and not allocated.
    if (adapter == nullptr || adapter->HifContext == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "PCI interface start without a bus context");
        return STATUS_UNSUCCESSFUL;
    }
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    hif->Adapter = adapter;
    hif->Pdo = WdfDeviceWdmGetPhysicalDevice(adapter->Device);
    hif->Fdo = WdfDeviceWdmGetDeviceObject(adapter->Device);
    hif->NextLowerDevice = WdfDeviceWdmGetAttachedDevice(adapter->Device);

    UCHAR config[PCI_IDENTITY_BYTES] = {};
    PBUS_INTERFACE_STANDARD bus = &adapter->BusInterface;
    // GetBusData returns the number of bytes it moved. A missing function counts as 0 bytes, so it
    // ends in the same failure as a short read, and the fields below are taken only from a
    // complete read.
    ULONG moved = bus->GetBusData != nullptr ? bus->GetBusData(bus->Context, PCI_WHICHSPACE_CONFIG, config, 0, sizeof(config)) : 0;
    if (moved != sizeof(config)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "configuration space: %u of %u bytes read", static_cast<unsigned>(moved),
                 static_cast<unsigned>(sizeof(config)));
        return STATUS_UNSUCCESSFUL;
    }
    USHORT vendorId = ConfigWord(config, 0x00);
    USHORT deviceId = ConfigWord(config, 0x02);
    // Both tests must pass before any identity is stored or a resource is mapped, so a foreign
    // device leaves no mapping behind.
    if (vendorId != QZL_PCI_VENDOR_ID || !HalDeviceIdAcceptedAtPreparation(deviceId)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "vendor id 0x%04X, device id 0x%04X: not this driver's device", vendorId,
                 deviceId);
        return STATUS_UNSUCCESSFUL;
    }
    hif->RevisionId = config[0x08];
    hif->VendorId = vendorId;
    hif->DeviceId = deviceId;
    // The highest offset used is 0x2E, whose word ends at byte 0x2F, so PCI_IDENTITY_BYTES must be
    // at least 48.
    hif->SubsystemVendorId = ConfigWord(config, 0x2C);
    hif->SubsystemId = ConfigWord(config, 0x2E);
    adapter->DeviceId = deviceId;

    BOOLEAN interruptSeen = FALSE;
    // Addresses and vectors are taken from the translated list, since those are the values the
    // processor side can use. The order of the descriptors does not matter, because completeness
    // is checked only after the loop.
    ULONG count = WdfCmResourceListGetCount(translated);
    for (ULONG index = 0; index < count; ++index) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(translated, index);
        if (d == nullptr) {
            continue;
        }
        switch (d->Type) {
        case CmResourceTypeInterrupt:
            interruptSeen = TRUE;
            // A later interrupt descriptor overwrites the values of an earlier one, whereas for
            // memory the first usable resource is kept.
            hif->InterruptVector = d->u.Interrupt.Vector;
            hif->InterruptIndex = index;
            hif->InterruptTranslated = d;
            // The raw and translated lists describe the same resources in the same order, so one
            // index serves both.
            hif->InterruptRaw = WdfCmResourceListGetDescriptor(raw, index);
            break;
        case CmResourceTypeMemory:
            TakeMemoryResource(hif, d, index);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_PNP, "resource %u of type %u ignored", static_cast<unsigned>(index),
                     static_cast<unsigned>(d->Type));
            break;
        }
    }
    // An interrupt and a mapped BAR are both required. The trace names the missing interrupt first
    // when both are absent.
    if (!interruptSeen || hif->BarVa == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "resources: %s", !interruptSeen ? "no interrupt" : "no register BAR");
        // The mapping would otherwise outlive the failed start: its done switch stays clear.
        (void)NdisCommonHifIoSpaceUnmap(adapter);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Has the form that WdfInterruptSynchronize calls under the interrupt's lock. Unlike
// QZCxInterruptEnable it leaves InterruptsDisabled unchanged, so a caller that needs the flag
// changed must do so itself.
BOOLEAN QZCxSyncEnableInterrupt(WDFINTERRUPT interrupt, PVOID context)
{
    UNREFERENCED_PARAMETER(interrupt);
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    (void)HalCallOptional(adapter->HalOps.EnableInterrupt, adapter);
    return TRUE;
}

// The framework calls this at device interrupt level with the interrupt's lock held, so nothing in
// here may wait or touch pageable memory.
NTSTATUS QZCxInterruptEnable(WDFINTERRUPT interrupt, WDFDEVICE associatedDevice)
{
    UNREFERENCED_PARAMETER(associatedDevice);
    PMP_ADAPTER adapter = QZCxGetInterruptContext(interrupt)->Adapter;
    (void)HalCallOptional(adapter->HalOps.EnableInterrupt, adapter);
    // The flag follows the call to the chip, and the release store keeps that order for a reader
    // that loads it with acquire.
    __atomic_store_n(&adapter->InterruptsDisabled, 0, __ATOMIC_RELEASE);
    return STATUS_SUCCESS;
}

// Counterpart of QZCxInterruptEnable under the same calling rules. The flag becomes 1 only after
// the chip's disable operation has returned.
NTSTATUS QZCxInterruptDisable(WDFINTERRUPT interrupt, WDFDEVICE associatedDevice)
{
    UNREFERENCED_PARAMETER(associatedDevice);
    PMP_ADAPTER adapter = QZCxGetInterruptContext(interrupt)->Adapter;
    (void)HalCallOptional(adapter->HalOps.DisableInterrupt, adapter);
    __atomic_store_n(&adapter->InterruptsDisabled, 1, __ATOMIC_RELEASE);
    return STATUS_SUCCESS;
}

// ---- parked private requests ----------------------------------------------------------------------------
void QZCxCancelPendingRequest(PMP_ADAPTER adapter)
{
    // The removal under the lock gives the entry to this caller alone, so two callers can never
    // complete the same request.
    PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&adapter->Ioctl.PendingRequestList, &adapter->Ioctl.PendingRequestLock);
    // An empty list is no error: the call then does nothing.
    if (entry == nullptr) {
        return;
    }
    // The count is lowered after the lock is released, so for a moment it can be one higher than
    // the number of entries in the list.
    InterlockedDecrement(&adapter->Ioctl.PendingRequestCount);
    auto* pending = CONTAINING_RECORD(entry, PENDING_OID_REQUEST, Link);
    // The request handle is read from the entry, so the entry is freed only after the completion.
    // The request must not be touched again once it is completed.
    WdfRequestComplete(pending->Request, STATUS_CANCELLED);
    PlatformFreeMemory(pending, sizeof(*pending));
}
