// The OS side of the framework: driver load and unload, device add, and the PnP and power
// sequence in the framework's order.
#include "kshim/host/net_queue.h"
#include "kshim/host/os.h"

#include <cstdio>

#include "engine.h"
#include "internal.h"
#include "io_internal.h"
#include "kshim/host/control.h"
#include "kshim/host/dma.h"
#include "kshim/host/pci_device.h"
#include "wdf_internal.h"
#include "wdf_interrupt_internal.h"
#include "wdf_resources_internal.h"

namespace kshim::host {
namespace {

size_t RunningThreads() { return kshim::SystemThreadsRunning(); }

// Where device add places the BARs of the devices whose configuration chose no base.
constexpr uint64_t kBarWindowBase = 0xE0000000;
// Bases are handed out 16 MiB apart. A BAR larger than that would run into the next slot, and
// PciAttach then refuses the later device.
constexpr uint64_t kBarWindowStride = 0x01000000;

// Checks the level of the calling thread at the start of the PnP and power calls. It returns
// nothing and stops nothing itself: it only reports through KshimViolation, and the callers use no
// result from it.
void RequirePassiveCaller(const char* call)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        KshimViolation("the PnP manager was called above PASSIVE_LEVEL", call);
    }
}

}  // namespace

// ================================================================================================
// options and names
// ================================================================================================
void SetOsWdiVersion(uint32_t version) { kshim::wdf::SetOsWdiVersion(version); }
uint32_t OsWdiVersion() { return kshim::wdf::OsWdiVersion(); }

// The text names a step in the log and is also the label handed to RunAt, so a changed string
// shows up in both places.
const char* OsStepName(OsStep step)
{
    switch (step) {
    case OsStep::DriverEntry: return "DriverEntry";
    case OsStep::DeviceAdd: return "EvtDriverDeviceAdd";
    case OsStep::PrepareHardware: return "EvtDevicePrepareHardware";
    case OsStep::D0Entry: return "EvtDeviceD0Entry";
    case OsStep::D0EntryPostInterruptsEnabled: return "EvtDeviceD0EntryPostInterruptsEnabled";
    case OsStep::ArmWakeFromSx: return "EvtDeviceArmWakeFromSx";
    case OsStep::WakeFromSxTriggered: return "EvtDeviceWakeFromSxTriggered";
    case OsStep::DisarmWakeFromSx: return "EvtDeviceDisarmWakeFromSx";
    case OsStep::D0ExitPreInterruptsDisabled: return "EvtDeviceD0ExitPreInterruptsDisabled";
    case OsStep::FlushDpcs: return "KeFlushQueuedDpcs";
    case OsStep::D0Exit: return "EvtDeviceD0Exit";
    case OsStep::ReleaseHardware: return "EvtDeviceReleaseHardware";
    case OsStep::SurpriseRemoval: return "EvtDeviceSurpriseRemoval";
    case OsStep::ShutdownNotification: return "EvtDeviceShutdownNotification";
    case OsStep::DeviceDelete: return "device deleted";
    case OsStep::DriverUnload: return "EvtDriverUnload";
    case OsStep::CreateAdapter: return "EvtWifiDeviceCreateAdapter";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "?";
}

// Used for the state that ToString prints beside the D0 steps. Like OsStepName it returns a string
// literal, so the pointer stays valid for the whole run.
const char* PowerStateName(WDF_POWER_DEVICE_STATE state)
{
    switch (state) {
    case WdfPowerDeviceInvalid: return "Invalid";
    case WdfPowerDeviceD0: return "D0";
    case WdfPowerDeviceD1: return "D1";
    case WdfPowerDeviceD2: return "D2";
    case WdfPowerDeviceD3: return "D3";
    case WdfPowerDeviceD3Final: return "D3Final";
    case WdfPowerDevicePrepareForHibernation: return "PrepareForHibernation";
    case WdfPowerDeviceMaximum: return "Maximum";
    }
    return "?";
}

// Builds one log line without a newline. A device named "wlan" entering D0 for the first time
// gives "wlan: EvtDeviceD0Entry (previous D3Final) -> 0x00000000", while a step logged without a
// device, such as DriverEntry, starts directly with the step name.
std::string OsLogEntry::ToString() const
{
    // snprintf cuts the line at 191 characters. The device name comes first, so with a very long
    // name it is the status at the end that gets lost.
    char text[192];
    const char* direction = nullptr;
    // Only the D0 steps carry a meaningful state: entry steps hold the state the device came from,
    // exit steps the one it goes to. For other steps direction stays null and no state is printed.
    switch (step) {
    case OsStep::D0Entry:
    case OsStep::D0EntryPostInterruptsEnabled: direction = "previous"; break;
    case OsStep::D0ExitPreInterruptsDisabled:
    case OsStep::D0Exit: direction = "target"; break;
    default: break;
    }
    // The longest text, " (previous PrepareForHibernation)", takes 33 characters and so fits.
    char state_text[48] = "";
    if (direction != nullptr) {
        std::snprintf(state_text, sizeof(state_text), " (%s %s)", direction, PowerStateName(state));
    }
    std::snprintf(text, sizeof(text), "%s%s%s%s -> 0x%08X", device.c_str(), device.empty() ? "" : ": ",
                  OsStepName(step), state_text, static_cast<unsigned>(status));
    return text;
}

// ================================================================================================
// the OS
// ================================================================================================
Os::Os() = default;

// A driver still loaded stays loaded (its objects stay valid) until the process ends.
Os::~Os()
{
    if (loaded_) {
        return;
    }
    for (auto& device : devices_) {
        if (device->pdo_ != nullptr) {
            return;  // a stack still references the bus driver
        }
    }
    kshim::io::FreeDriverObject(busDriver_);
}

// The driver's callbacks go through here, so that each runs at PASSIVE_LEVEL and leaves a log
// entry. The entry is added after the callback returns, which means a step started from inside a
// callback is logged before the outer one. logLock_ is taken only for the append; were it held
// across fn, a callback that led to another Call would deadlock.
NTSTATUS Os::Call(OsDevice* device, OsStep step, WDF_POWER_DEVICE_STATE state, const std::function<NTSTATUS()>& fn)
{
    NTSTATUS status = STATUS_SUCCESS;
    kshim::engine::RunAt(PASSIVE_LEVEL, OsStepName(step), [&] { status = fn(); });
    std::lock_guard<std::mutex> guard(logLock_);
    log_.push_back(OsLogEntry{device != nullptr ? device->name_ : std::string(), step, state, status});
    return status;
}

// Loads one driver at a time: it is refused while this Os, or the framework's current driver,
// shows one loaded. On a failed DriverEntry the driver object is freed again and loaded_ stays
// false, so another Load may follow.
NTSTATUS Os::Load(PDRIVER_INITIALIZE driverEntry, const std::u16string& serviceName)
{
    RequirePassiveCaller("Os::Load");
    if (loaded_ || kshim::wdf::CurrentDriver() != nullptr) {
        KshimViolation("a driver is already loaded", nullptr);
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The baselines are read before the driver's first code runs. Check later subtracts them, so
    // blocks, handles, buffers and threads that existed before the load are not charged to the
    // driver.
    poolBaseline_ = PoolOutstandingBlocks();
    handleBaseline_ = kshim::HandleCount();
    dmaBaseline_ = DmaLiveCommonBuffers();
    threadBaseline_ = RunningThreads();
    driverObject_ = kshim::io::NewDriverObject(serviceName, driverEntry);
    // Made at the first load and kept across later ones. It owns the bus and filter device objects
    // that AddInto creates, which is why the destructor frees it only when no device has a stack
    // left.
    if (busDriver_ == nullptr) {
        busDriver_ = kshim::io::NewDriverObject(u"pci", nullptr);
    }
    // The text is kept in a member because path only points at it. Lengths are in bytes without a
    // terminator: the prefix has 52 characters, so the service "abc" gives 55 characters and a
    // Length of 110.
    registryPath_ = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    UNICODE_STRING path;
    path.Buffer = registryPath_.data();
    path.Length = static_cast<USHORT>(registryPath_.size() * sizeof(WCHAR));
    path.MaximumLength = path.Length;
    PDRIVER_OBJECT driverObject = driverObject_;
    NTSTATUS status = Call(nullptr, OsStep::DriverEntry, WdfPowerDeviceInvalid,
                           [&] { return driverEntry(driverObject, &path); });
    if (!NT_SUCCESS(status)) {
        // The image goes away: the framework deletes a driver object it created, and whatever the
        // driver left behind is reported as at an unload.
        kshim::wdf::UnloadSnapshot snapshot = kshim::wdf::TakeUnloadSnapshot();
        if (kshim::wdf::FxDriver* driver = kshim::wdf::CurrentDriver()) {
            kshim::wdf::FrameworkDelete(driver);
        }
        // The findings reach the harness through KshimViolation; the returned report is dropped
        // because Load can only give back a status.
        Check(snapshot);
        kshim::io::FreeDriverObject(driverObject_);
        driverObject_ = nullptr;
        return status;
    }
    loaded_ = true;
    // Kept so that ResetDevice can load the same driver again under the same service name.
    driverEntry_ = driverEntry;
    serviceName_ = serviceName;
    return status;
}

// Returns a device even when the add failed, so callers must look at its status or state. The
// pointer survives further adds, since the vector holds unique_ptrs and growing it moves only
// those, and Remove leaves the entry in place.
OsDevice* Os::AddDevice(const DeviceConfig& config)
{
    RequirePassiveCaller("Os::AddDevice");
    devices_.push_back(std::make_unique<OsDevice>());
    OsDevice* device = devices_.back().get();
    // Works on a copy so that the caller's config stays as it was. The first device without a base
    // gets 0xE0000000 and the next 0xE1000000; a device that brings its own base uses up no slot.
    // AddInto stores the copy, so a reset places the device at the same address again.
    DeviceConfig chosen = config;
    if (config.pci != nullptr && chosen.barPhysicalBase == 0) {
        chosen.barPhysicalBase = kBarWindowBase + kBarWindowStride * devicesWithBar_++;
    }
    AddInto(device, chosen);
    return device;
}

// Runs the add on an entry that is either new or was emptied by Remove, which is how ResetDevice
// reuses it. The flags of an earlier life are therefore cleared first, while adapters_ and resets_
// are left to ResetDevice.
void Os::AddInto(OsDevice* device, const DeviceConfig& config)
{
    device->name_ = config.name;
    device->config_ = config;
    device->fx_ = nullptr;
    device->handle_ = nullptr;
    device->hardwarePrepared_ = false;
    device->inD0_ = false;
    device->wakeArmed_ = false;
    device->wakeTriggered_ = false;
    device->lowPower_ = WdfPowerDeviceD3Final;
    if (config.pci != nullptr) {
        // pci_ is set only when the attach worked. After an overlap the add still goes on, but
        // with pci_ null the device gets no resources and no interrupt routing, and FreeStack has
        // nothing to detach.
        if (PciAttach(config.pci, config.barPhysicalBase, 0)) {
            device->pci_ = config.pci;
            device->barBase_ = config.barPhysicalBase;
        } else {
            KshimViolation("the device's BAR overlaps another device's", config.name.c_str());
        }
    }
    kshim::wdf::FxDriver* driver = kshim::wdf::CurrentDriver();
    // With no driver, or one without an add callback, the entry fails before a stack is built. fx_
    // stays null, which makes the calls that need a framework device refuse it.
    if (!loaded_ || driver == nullptr || driver->config.EvtDriverDeviceAdd == nullptr) {
        device->addStatus_ = STATUS_INVALID_DEVICE_REQUEST;
        device->state_ = DeviceState::Failed;
        return;
    }
    // The bus's device and the filter above it, to which the driver's device will be attached.
    device->pdo_ = kshim::io::NewDeviceObject(busDriver_, KshimDevicePhysical, FILE_DEVICE_BUS_EXTENDER);
    device->lower_ = kshim::io::NewDeviceObject(busDriver_, KshimDeviceLower, FILE_DEVICE_BUS_EXTENDER);
    device->pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    device->lower_->Flags &= ~DO_DEVICE_INITIALIZING;
    kshim::io::AttachDevice(device->lower_, device->pdo_);

    PWDFDEVICE_INIT init = kshim::wdf::NewPnpDeviceInit(driver, device->pdo_, device->lower_);
    PFN_WDF_DRIVER_DEVICE_ADD add = driver->config.EvtDriverDeviceAdd;
    NTSTATUS status = Call(device, OsStep::DeviceAdd, WdfPowerDeviceInvalid,
                           [&] { return add(kshim::wdf::Handle<WDFDRIVER>(driver), init); });
    // Must be read before FreeDeviceInit, because init is gone after that. It is also looked at
    // when the callback failed: the driver may have created its device and then returned an error.
    kshim::wdf::FxDevice* created = init->created;
    if (NT_SUCCESS(status) && created == nullptr) {
        // A successful add must have created the device.
        status = STATUS_INVALID_DEVICE_STATE;
    }
    kshim::wdf::FreeDeviceInit(init);
    device->addStatus_ = status;
    if (!NT_SUCCESS(status)) {
        // The framework deletes a device created by a failed add.
        if (created != nullptr) {
            // DeleteDevice works on fx_, so it is set just for that call, which clears it again.
            // handle_ stays null on this path.
            device->fx_ = created;
            DeleteDevice(device);
        }
        FreeStack(device);
        device->state_ = DeviceState::Failed;
        return;
    }
    device->fx_ = created;
    device->handle_ = kshim::wdf::Handle<WDFDEVICE>(created);
    device->state_ = DeviceState::Added;
    // Fills the raw and translated lists that EvtDevicePrepareHardware receives, so it has to come
    // before any start.
    GiveResources(device, config);
    if (device->pci_ != nullptr) {
        // The function's interrupt messages go to the device's interrupt objects.
        kshim::wdf::InterruptConnect(device->handle_, device->pci_);
    }
}

// The flag is cleared before the callback and whatever it returns, so a failed release is not
// tried again by a later Stop or Remove. Without a callback the step counts as a success and
// leaves no log entry.
NTSTATUS Os::CallReleaseHardware(OsDevice* device)
{
    kshim::wdf::FxDevice* fx = device->fx_;
    device->hardwarePrepared_ = false;
    if (fx->pnp.EvtDeviceReleaseHardware == nullptr) {
        return STATUS_SUCCESS;
    }
    return Call(device, OsStep::ReleaseHardware, WdfPowerDeviceInvalid, [&] {
        return fx->pnp.EvtDeviceReleaseHardware(device->handle_,
                                                kshim::wdf::Handle<WDFCMRESLIST>(fx->translatedResources));
    });
}

// The flag is set before the callback and stays set when it fails, because a release is owed after
// a failed preparation too.
NTSTATUS Os::CallPrepareHardware(OsDevice* device)
{
    kshim::wdf::FxDevice* fx = device->fx_;
    device->hardwarePrepared_ = true;
    if (fx->pnp.EvtDevicePrepareHardware == nullptr) {
        return STATUS_SUCCESS;
    }
    return Call(device, OsStep::PrepareHardware, WdfPowerDeviceInvalid, [&] {
        return fx->pnp.EvtDevicePrepareHardware(device->handle_, kshim::wdf::Handle<WDFCMRESLIST>(fx->rawResources),
                                                kshim::wdf::Handle<WDFCMRESLIST>(fx->translatedResources));
    });
}

// Runs the preparation alone, without powering up. A success leaves state_ unchanged and shows
// only in hardwarePrepared_, which blocks a second call until a release. A failure releases at
// once and marks the device Failed.
NTSTATUS Os::PrepareHardware(OsDevice* device)
{
    RequirePassiveCaller("Os::PrepareHardware");
    if (device == nullptr || device->fx_ == nullptr || device->hardwarePrepared_ ||
        (device->state_ != DeviceState::Added && device->state_ != DeviceState::Stopped)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = CallPrepareHardware(device);
    if (!NT_SUCCESS(status)) {
        CallReleaseHardware(device);
        device->state_ = DeviceState::Failed;
    }
    return status;
}

// Refused while the device is in D0: it has to be powered down before its mappings are taken away.
// state_ is not changed.
NTSTATUS Os::ReleaseHardware(OsDevice* device)
{
    RequirePassiveCaller("Os::ReleaseHardware");
    if (device == nullptr || device->fx_ == nullptr || !device->hardwarePrepared_ || device->inD0_) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return CallReleaseHardware(device);
}

// Enters D0 in three steps: D0Entry, interrupts on, then the post-interrupts callback. A failure
// undoes the steps that had succeeded, in reverse order, and inD0_ becomes true only when all are
// through. Callers can therefore treat a failed PowerUp as a device outside D0 that still has its
// hardware prepared.
NTSTATUS Os::PowerUp(OsDevice* device, WDF_POWER_DEVICE_STATE previous)
{
    kshim::wdf::FxDevice* fx = device->fx_;
    WDFDEVICE h = device->handle_;
    NTSTATUS status = STATUS_SUCCESS;
    if (fx->pnp.EvtDeviceD0Entry != nullptr) {
        // A failed D0Entry gets no matching D0Exit; the driver has to undo its own partial work in
        // the callback.
        status = Call(device, OsStep::D0Entry, previous, [&] { return fx->pnp.EvtDeviceD0Entry(h, previous); });
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // The target is D3Final whatever state the device came from, even when a resume from D2 fails.
    // The exit status is only logged, since the first error is the one returned.
    auto undoD0Entry = [&] {
        if (fx->pnp.EvtDeviceD0Exit != nullptr) {
            Call(device, OsStep::D0Exit, WdfPowerDeviceD3Final,
                 [&] { return fx->pnp.EvtDeviceD0Exit(h, WdfPowerDeviceD3Final); });
        }
    };
    status = kshim::wdf::EnableInterrupts(fx);
    if (!NT_SUCCESS(status)) {
        undoD0Entry();
        return status;
    }
    if (fx->pnp.EvtDeviceD0EntryPostInterruptsEnabled != nullptr) {
        status = Call(device, OsStep::D0EntryPostInterruptsEnabled, previous,
                      [&] { return fx->pnp.EvtDeviceD0EntryPostInterruptsEnabled(h, previous); });
        if (!NT_SUCCESS(status)) {
            // Interrupts go off first so that no new DPC is queued from them, then the flush lets
            // queued ones finish, and only then does D0Exit run. In another order a DPC could
            // reach a device that has already been shut down.
            kshim::wdf::DisableInterrupts(fx);
            Call(device, OsStep::FlushDpcs, WdfPowerDeviceInvalid, [] {
                KeFlushQueuedDpcs();
                return STATUS_SUCCESS;
            });
            undoD0Entry();
            return status;
        }
    }
    device->inD0_ = true;
    return STATUS_SUCCESS;
}

// Leaves D0 in the reverse order of PowerUp. A failing step does not stop the rest, since a
// half-finished power-down could not be continued later, and inD0_ ends up false in any case.
NTSTATUS Os::PowerDown(OsDevice* device, WDF_POWER_DEVICE_STATE target)
{
    kshim::wdf::FxDevice* fx = device->fx_;
    WDFDEVICE h = device->handle_;
    NTSTATUS first = STATUS_SUCCESS;
    // Keeps the earliest failure. If the pre-interrupts callback returns 0xC0000001 and D0Exit
    // then returns 0xC000009A, the result is 0xC0000001; the log still shows both.
    auto note = [&first](NTSTATUS s) {
        if (NT_SUCCESS(first) && !NT_SUCCESS(s)) {
            first = s;
        }
    };
    // Stop, removal and surprise removal come here with D3Final. Sleep refuses that target, so
    // going to sleep does not run this branch.
    if (target == WdfPowerDeviceD3Final) {
        // The network adapters' data path stops before the device leaves D0 for good.
        NetQueuesStopAll();
    }
    if (fx->pnp.EvtDeviceD0ExitPreInterruptsDisabled != nullptr) {
        note(Call(device, OsStep::D0ExitPreInterruptsDisabled, target,
                  [&] { return fx->pnp.EvtDeviceD0ExitPreInterruptsDisabled(h, target); }));
    }
    note(kshim::wdf::DisableInterrupts(fx));
    // No deferred routine of the device runs after its power-down.
    Call(device, OsStep::FlushDpcs, WdfPowerDeviceInvalid, [] {
        KeFlushQueuedDpcs();
        return STATUS_SUCCESS;
    });
    if (fx->pnp.EvtDeviceD0Exit != nullptr) {
        note(Call(device, OsStep::D0Exit, target, [&] { return fx->pnp.EvtDeviceD0Exit(h, target); }));
    }
    device->inD0_ = false;
    return first;
}

// Prepares the hardware and powers up, from a first add or after a Stop. The previous state is
// D3Final in both cases because the device has not been in a sleep it could return from. The
// status returned is that of the step that failed, not that of the release after it.
NTSTATUS Os::Start(OsDevice* device)
{
    RequirePassiveCaller("Os::Start");
    if (device == nullptr || (device->state_ != DeviceState::Added && device->state_ != DeviceState::Stopped)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = CallPrepareHardware(device);
    if (NT_SUCCESS(status)) {
        status = PowerUp(device, WdfPowerDeviceD3Final);
    }
    if (!NT_SUCCESS(status)) {
        // Release hardware follows a failed preparation too: the driver undoes what it did.
        CallReleaseHardware(device);
        device->state_ = DeviceState::Failed;
        return status;
    }
    device->state_ = DeviceState::Started;
    device->lowPower_ = WdfPowerDeviceD3Final;
    return STATUS_SUCCESS;
}

// Also accepts a Failed device, to clean up after a failed Resume: that one is out of D0 but still
// prepared, so only the release runs. A sleeping device is treated the same way. Stopped is
// reached even when a callback fails, and Start may follow.
NTSTATUS Os::Stop(OsDevice* device)
{
    RequirePassiveCaller("Os::Stop");
    if (device == nullptr || (device->state_ != DeviceState::Started && device->state_ != DeviceState::Sleeping &&
                              device->state_ != DeviceState::Failed)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // A device whose add failed is in state Failed as well, but has no framework device to call.
    if (device->fx_ == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (device->inD0_) {
        status = PowerDown(device, WdfPowerDeviceD3Final);
    }
    if (device->hardwarePrepared_) {
        NTSTATUS released = CallReleaseHardware(device);
        if (NT_SUCCESS(status)) {
            status = released;
        }
    }
    device->wakeArmed_ = false;
    device->state_ = DeviceState::Stopped;
    return status;
}

// Takes a started device to a low-power state, armed for wake if asked, and keeps the hardware
// prepared for Resume. The device ends up Sleeping even when a callback fails; the returned status
// is the first failure, with arming ahead of the power-down.
NTSTATUS Os::Sleep(OsDevice* device, const SleepOptions& options)
{
    RequirePassiveCaller("Os::Sleep");
    if (device == nullptr || device->state_ != DeviceState::Started) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    WDF_POWER_DEVICE_STATE target = options.target;
    // D3Final is refused because it means leaving D0 for good, which is the business of Stop and
    // the removals.
    if (target != WdfPowerDeviceD1 && target != WdfPowerDeviceD2 && target != WdfPowerDeviceD3 &&
        target != WdfPowerDevicePrepareForHibernation) {
        return STATUS_INVALID_PARAMETER;
    }
    kshim::wdf::FxDevice* fx = device->fx_;
    bool arm;
    // An explicit option wins over the driver. Otherwise the driver's own Sx wake settings decide,
    // read under the lock that guards them: no settings means no arming, and since only WdfFalse
    // turns it off, WdfUseDefault counts as enabled.
    switch (options.wake) {
    case SleepOptions::Wake::Arm: arm = true; break;
    case SleepOptions::Wake::DoNotArm: arm = false; break;
    default: {
        std::lock_guard<std::mutex> guard(fx->settingsLock);
        arm = fx->settings.hasSxWake && fx->settings.sxWake.Enabled != WdfFalse;
        break;
    }
    }
    NTSTATUS first = STATUS_SUCCESS;
    device->wakeArmed_ = false;
    if (arm) {
        // Arming comes before PowerDown, while the device is still in D0 and its registers can be
        // written. A driver without the callback counts as armed, so Resume will still offer it
        // the disarm step.
        NTSTATUS armed = STATUS_SUCCESS;
        if (fx->policy.EvtDeviceArmWakeFromSx != nullptr) {
            armed = Call(device, OsStep::ArmWakeFromSx, WdfPowerDeviceInvalid,
                         [&] { return fx->policy.EvtDeviceArmWakeFromSx(device->handle_); });
        }
        // A device that cannot be armed still goes to sleep, without wake.
        device->wakeArmed_ = NT_SUCCESS(armed);
        first = armed;
    }
    NTSTATUS down = PowerDown(device, target);
    if (NT_SUCCESS(first)) {
        first = down;
    }
    device->wakeTriggered_ = options.wakeTriggered;
    // PrepareForHibernation is only a target that tells the driver what is coming; the state the
    // device rests in is D3. Resume therefore passes D3 as the previous state, while a sleep in D2
    // comes back with D2.
    device->lowPower_ = target == WdfPowerDevicePrepareForHibernation ? WdfPowerDeviceD3 : target;
    device->state_ = DeviceState::Sleeping;
    return first;
}

// Powers up first and handles wake afterwards, so the wake callbacks find the device in D0 with
// interrupts enabled. If the power-up fails, the device is Failed with its hardware still
// prepared, and Stop or Remove does the release.
NTSTATUS Os::Resume(OsDevice* device)
{
    RequirePassiveCaller("Os::Resume");
    if (device == nullptr || device->state_ != DeviceState::Sleeping) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    kshim::wdf::FxDevice* fx = device->fx_;
    NTSTATUS status = PowerUp(device, device->lowPower_);
    if (!NT_SUCCESS(status)) {
        device->state_ = DeviceState::Failed;
        return status;
    }
    device->state_ = DeviceState::Started;
    // Disarming follows every successful arming, whether or not the device caused the wake; the
    // triggered callback needs both. A wakeTriggered option on an unarmed device thus has no
    // effect.
    if (device->wakeArmed_) {
        if (device->wakeTriggered_ && fx->policy.EvtDeviceWakeFromSxTriggered != nullptr) {
            Call(device, OsStep::WakeFromSxTriggered, WdfPowerDeviceInvalid, [&] {
                fx->policy.EvtDeviceWakeFromSxTriggered(device->handle_);
                return STATUS_SUCCESS;
            });
        }
        if (fx->policy.EvtDeviceDisarmWakeFromSx != nullptr) {
            // The callback returns void, so the lambda supplies the status that Call logs. The
            // same is done for other void callbacks.
            Call(device, OsStep::DisarmWakeFromSx, WdfPowerDeviceInvalid, [&] {
                fx->policy.EvtDeviceDisarmWakeFromSx(device->handle_);
                return STATUS_SUCCESS;
            });
        }
        device->wakeArmed_ = false;
    }
    device->wakeTriggered_ = false;
    return STATUS_SUCCESS;
}

// Takes the device through its last callbacks but leaves the framework device and the stack in
// place; Remove must follow to delete them. It works from any state with a framework device that
// is not already removed, including Stopped and Failed.
NTSTATUS Os::SurpriseRemove(OsDevice* device, SurpriseRemovalOrder order)
{
    RequirePassiveCaller("Os::SurpriseRemove");
    if (device == nullptr || device->fx_ == nullptr || device->state_ == DeviceState::Removed ||
        device->state_ == DeviceState::SurpriseRemoved) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    kshim::wdf::FxDevice* fx = device->fx_;
    auto surprise = [&] {
        if (fx->pnp.EvtDeviceSurpriseRemoval != nullptr) {
            Call(device, OsStep::SurpriseRemoval, WdfPowerDeviceInvalid, [&] {
                fx->pnp.EvtDeviceSurpriseRemoval(device->handle_);
                return STATUS_SUCCESS;
            });
        }
    };
    NTSTATUS status = STATUS_SUCCESS;
    // The order matters only for a device in D0. BeforeD0Exit puts the surprise callback ahead of
    // the whole power-down, AfterD0Exit puts it between D0Exit and the release. For a sleeping or
    // stopped device PowerDown is skipped and both give the same sequence.
    if (order == SurpriseRemovalOrder::BeforeD0Exit) {
        surprise();
    }
    if (device->inD0_) {
        status = PowerDown(device, WdfPowerDeviceD3Final);
    }
    if (order == SurpriseRemovalOrder::AfterD0Exit) {
        surprise();
    }
    if (device->hardwarePrepared_) {
        NTSTATUS released = CallReleaseHardware(device);
        if (NT_SUCCESS(status)) {
            status = released;
        }
    }
    device->wakeArmed_ = false;
    device->state_ = DeviceState::SurpriseRemoved;
    return status;
}

// Builds the raw and translated lists in step: each descriptor is added to both, so an index names
// the same resource in either list. A device without an attached PCI function gets neither list
// nor bus.
void Os::GiveResources(OsDevice* device, const DeviceConfig& config)
{
    if (device->pci_ == nullptr) {
        return;
    }
    // Extra descriptors lead both lists. With one extra and memoryBeforeInterrupt the order is
    // extra, memory, interrupt; without that flag it is extra, interrupt, memory. A driver that
    // expects fixed positions can be tested this way.
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> raw = config.extraDescriptors;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> translated = config.extraDescriptors;

    CM_PARTIAL_RESOURCE_DESCRIPTOR memory{};
    memory.Type = CmResourceTypeMemory;
    memory.ShareDisposition = CmResourceShareDeviceExclusive;
    memory.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
    memory.u.Memory.Start.QuadPart = static_cast<LONGLONG>(device->barBase_);
    uint64_t barSize = device->pci_->BarSize(0);
    // A non-zero barLength overrides the size the driver is told, without changing the BAR itself;
    // zero reports the real size of BAR 0.
    memory.u.Memory.Length = config.barLength != 0 ? config.barLength : static_cast<ULONG>(barSize);

    CM_PARTIAL_RESOURCE_DESCRIPTOR rawInterrupt{};
    rawInterrupt.Type = CmResourceTypeInterrupt;
    rawInterrupt.ShareDisposition = CmResourceShareDeviceExclusive;
    rawInterrupt.Flags = CM_RESOURCE_INTERRUPT_LATCHED | CM_RESOURCE_INTERRUPT_MESSAGE;
    rawInterrupt.u.MessageInterrupt.Raw.MessageCount = config.interruptMessages;
    rawInterrupt.u.MessageInterrupt.Raw.Vector = 0;
    rawInterrupt.u.MessageInterrupt.Raw.Affinity = 1;
    // In the WDK layout Raw and Translated share storage, so writing the level replaces the
    // message count. The count can be read from the raw list only.
    CM_PARTIAL_RESOURCE_DESCRIPTOR translatedInterrupt = rawInterrupt;
    translatedInterrupt.u.MessageInterrupt.Translated.Level = kTranslatedInterruptLevel;
    translatedInterrupt.u.MessageInterrupt.Translated.Vector = kTranslatedInterruptVector;
    translatedInterrupt.u.MessageInterrupt.Translated.Affinity = 1;

    // The same descriptor goes to both lists: the bus address and the translated address of the
    // BAR are equal here.
    auto addMemory = [&] {
        raw.push_back(memory);
        translated.push_back(memory);
    };
    if (config.memoryBeforeInterrupt) {
        addMemory();
    }
    if (!config.noInterrupt) {
        raw.push_back(rawInterrupt);
        translated.push_back(translatedInterrupt);
    }
    if (!config.memoryBeforeInterrupt) {
        addMemory();
    }
    kshim::wdf::SetDeviceResources(device->fx_, raw, translated);
    kshim::wdf::SetDeviceBus(device->fx_, device->pci_);
}

// Once the framework device is deleted this answers 0, and InterruptDeliverable answers false, so
// both can still be asked after a removal.
int OsDevice::BusInterfaceReferences() const
{
    return fx_ != nullptr ? kshim::wdf::BusInterfaceReferences(fx_) : 0;
}

bool OsDevice::InterruptDeliverable(uint32_t message) const
{
    return fx_ != nullptr && kshim::wdf::InterruptDeliverable(handle_, message);
}

// Cuts the interrupt routing and the resource records while the framework device still exists,
// then deletes it. Clearing fx_ and handle_ at the end is what makes later calls on this entry
// fail instead of using a freed object.
void Os::DeleteDevice(OsDevice* device)
{
    kshim::wdf::FxDevice* fx = device->fx_;
    // The function's interrupt messages were routed to the device once its add succeeded (the handle
    // is set then); a device deleted after a failed add never had them.
    if (device->pci_ != nullptr && device->handle_ != nullptr) {
        kshim::wdf::InterruptDisconnect(device->handle_);
    }
    kshim::wdf::ForgetDeviceResources(fx);
    Call(device, OsStep::DeviceDelete, WdfPowerDeviceInvalid, [fx] {
        kshim::wdf::FrameworkDelete(fx);
        return STATUS_SUCCESS;
    });
    device->fx_ = nullptr;
    device->handle_ = nullptr;
}

// The filter object is freed before the bus object it was attached to. pdo_ must end up null: the
// destructor reads it as the sign that this device no longer refers to the bus driver.
void Os::FreeStack(OsDevice* device)
{
    if (device->pci_ != nullptr) {
        PciDetach(device->pci_);
        device->pci_ = nullptr;
    }
    kshim::io::FreeDeviceObject(device->lower_);
    kshim::io::FreeDeviceObject(device->pdo_);
    device->lower_ = nullptr;
    device->pdo_ = nullptr;
}

// Runs whatever part of the teardown is still due, judged by inD0_, hardwarePrepared_ and fx_
// rather than by the state. After a surprise removal only the deletion is left. Callback statuses
// go to the log alone, since a removal cannot be refused, and a second call does nothing.
void Os::Remove(OsDevice* device)
{
    RequirePassiveCaller("Os::Remove");
    if (device == nullptr || device->state_ == DeviceState::Removed) {
        return;
    }
    if (device->fx_ != nullptr) {
        if (device->inD0_) {
            PowerDown(device, WdfPowerDeviceD3Final);
        }
        if (device->hardwarePrepared_) {
            CallReleaseHardware(device);
        }
        DeleteDevice(device);
    }
    FreeStack(device);
    device->state_ = DeviceState::Removed;
}

// Notifies the control devices only; PnP devices are not touched and nothing is powered down or
// unloaded.
void Os::Shutdown()
{
    RequirePassiveCaller("Os::Shutdown");
    for (kshim::wdf::FxDevice* fx : kshim::wdf::ControlDevices()) {
        PFN_WDF_DEVICE_SHUTDOWN_NOTIFICATION notify;
        UCHAR flags;
        {
            // The callback and its flags are copied under the lock and used after it is released.
            // A callback that changes its device's settings would otherwise wait for a lock its
            // own thread holds.
            std::lock_guard<std::mutex> guard(fx->settingsLock);
            notify = fx->shutdown;
            flags = fx->settings.shutdownFlags;
        }
        // Needs the WdfDeviceShutdown bit; a device registered only for the last-chance
        // notification is not called.
        if (notify != nullptr && (flags & WdfDeviceShutdown) != 0) {
            Call(nullptr, OsStep::ShutdownNotification, WdfPowerDeviceInvalid, [&] {
                notify(kshim::wdf::Handle<WDFDEVICE>(fx));
                return STATUS_SUCCESS;
            });
        }
    }
}

// Removes the devices, runs the driver's unload routine, compares what is left with the baselines
// and frees the driver object, in that order. Checking any earlier would report things the driver
// was still going to release.
UnloadReport Os::Unload()
{
    RequirePassiveCaller("Os::Unload");
    if (!loaded_) {
        UnloadReport report;
        report.clean = false;
        report.text = "no driver loaded\n";
        return report;
    }
    // Failed entries are included, which frees any stack they hold; entries already removed are
    // skipped inside Remove.
    for (auto& device : devices_) {
        Remove(device.get());
    }
    PDRIVER_OBJECT driverObject = driverObject_;
    kshim::wdf::UnloadSnapshot snapshot;
    if (driverObject->DriverUnload != nullptr) {
        Call(nullptr, OsStep::DriverUnload, WdfPowerDeviceInvalid, [driverObject] {
            driverObject->DriverUnload(driverObject);
            return STATUS_SUCCESS;
        });
        snapshot = kshim::wdf::LastUnloadSnapshot();  // taken after the driver's unload callback
    } else {
        snapshot = kshim::wdf::TakeUnloadSnapshot();
    }
    UnloadReport report = Check(snapshot);
    kshim::io::FreeDriverObject(driverObject_);
    driverObject_ = nullptr;
    loaded_ = false;
    return report;
}

// Compares the state after the driver is gone with the snapshot and the baselines from Load. It
// goes through all checks instead of stopping at the first, so one report lists everything that
// was left.
UnloadReport Os::Check(const kshim::wdf::UnloadSnapshot& snapshot)
{
    UnloadReport report;
    // Each finding lands in two places: the report's text for the caller and KshimViolation for
    // the harness. An empty detail leaves out the colon.
    auto finding = [&report](const char* what, const std::string& detail) {
        report.clean = false;
        report.text += what;
        if (!detail.empty()) {
            report.text += ": " + detail;
        }
        report.text += "\n";
        KshimViolation(what, detail.c_str());
    };
    report.frameworkObjects = snapshot.objectsLeft;
    if (snapshot.objectsLeft != 0) {
        std::string list;
        for (const std::string& line : snapshot.objects) {
            list += (list.empty() ? "" : "; ") + line;
        }
        finding("framework objects left at unload", list);
    }
    // Objects outside the driver's tree survive its deletion.
    size_t survivors = kshim::wdf::LiveObjectCount();
    // Looked at only when the snapshot found nothing, so that the same objects are not reported
    // twice.
    if (survivors != 0 && snapshot.objectsLeft == 0) {
        report.frameworkObjects = survivors;
        std::string list;
        for (const std::string& line : kshim::wdf::LiveObjectDescriptions(nullptr)) {
            list += (list.empty() ? "" : "; ") + line;
        }
        finding("framework objects left at unload", list);
    }
    report.requestsNotCompleted = snapshot.requestsNotCompleted;
    if (snapshot.requestsNotCompleted != 0) {
        finding("request never completed", std::to_string(snapshot.requestsNotCompleted) + " request(s)");
    }
    report.deviceInits = snapshot.initsLeft;
    if (snapshot.initsLeft != 0) {
        finding("device-initialisation object neither used nor freed", std::to_string(snapshot.initsLeft));
    }
    uint64_t pool = PoolOutstandingBlocks();
    // The counts are unsigned, so the difference is taken only when it is positive. From a
    // baseline of 10, 13 blocks now give 3; 7 blocks give 0 instead of wrapping to a huge number.
    report.poolBlocks = pool > poolBaseline_ ? pool - poolBaseline_ : 0;
    if (report.poolBlocks != 0) {
        std::string leaks = PoolLeakReport();
        // The leak report may span lines; joining them with semicolons keeps the finding on one
        // line.
        for (char& c : leaks) {
            c = c == '\n' ? ';' : c;
        }
        finding("pool blocks left at unload", std::to_string(report.poolBlocks) + " block(s): " + leaks);
    }
    size_t buffers = DmaLiveCommonBuffers();
    // Shows up in the text only; unlike the neighbouring checks it fills no counter in the report.
    if (buffers > dmaBaseline_) {
        finding("common buffers left at unload", std::to_string(buffers - dmaBaseline_));
    }
    size_t handles = kshim::HandleCount();
    report.handles = handles > handleBaseline_ ? handles - handleBaseline_ : 0;
    if (report.handles != 0) {
        finding("handles left open at unload", std::to_string(report.handles));
    }
    size_t threads = RunningThreads();
    report.systemThreads = threads > threadBaseline_ ? threads - threadBaseline_ : 0;
    if (report.systemThreads != 0) {
        finding("system threads still running at unload", std::to_string(report.systemThreads));
    }
    // Has no baseline: a session that is active now is a finding, even if it was already active at
    // the load.
    report.traceSessionActive = TraceSessionActive();
    if (report.traceSessionActive) {
        finding("trace session still active at unload", "");
    }
    return report;
}

// ================================================================================================
// device-control requests
// ================================================================================================
NTSTATUS Os::CreateAdapter(OsDevice* device, uint16_t portId, WIFI_ADAPTER_TYPE type, CreateAdapterEntry entry)
{
    // An empty entry means the callback the driver registered with its Wi-Fi settings; a caller
    // may pass its own instead. Only the first kind is remembered for a reset, because only that
    // one can be repeated from the port and type alone.
    RequirePassiveCaller("Os::CreateAdapter");
    if (device == nullptr || device->fx_ == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PFN_WIFI_DEVICE_CREATE_ADAPTER create;
    {
        std::lock_guard<std::mutex> guard(device->fx_->settingsLock);
        create = device->fx_->settings.wifiInitialized ? device->fx_->settings.wifi.CreateAdapter : nullptr;
    }
    const bool driversOwn = !entry;
    if (driversOwn) {
        if (create == nullptr) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        entry = create;
    }
    // Lives on this stack frame, so the pointer handed to the driver is good only until the
    // callback returns.
    NETADAPTER_INIT init;
    init.device = device->fx_;
    init.portId = portId;
    init.type = static_cast<ULONG>(type);
    const NTSTATUS status =
        Call(device, OsStep::CreateAdapter, WdfPowerDeviceInvalid, [&] { return entry(device->handle_, &init); });
    if (NT_SUCCESS(status) && driversOwn) {
        device->adapters_.push_back({portId, type});
    }
    return status;
}

// Replays a full reset: surprise removal, removal, a driver reload when no other device needs the
// image, a power cycle, then add, start and the adapters again. The OsDevice entry itself is
// reused, so the caller's pointer stays good.
NTSTATUS Os::ResetDevice(OsDevice* device)
{
    RequirePassiveCaller("Os::ResetDevice");
    if (device == nullptr || device->state_ == DeviceState::Removed || device->fx_ == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Both are copies because the originals change on the way: AddInto writes config_, and
    // adapters_ is cleared and then filled again.
    const DeviceConfig config = device->config_;
    const std::vector<std::pair<uint16_t, WIFI_ADAPTER_TYPE>> adapters = device->adapters_;
    ++device->resets_;
    // The device's stack goes as at a surprise removal.
    if (device->state_ != DeviceState::SurpriseRemoved) {
        (void)SurpriseRemove(device);
    }
    Remove(device);
    device->adapters_.clear();
    // With none of its devices left, the driver image is unloaded and loaded again.
    bool othersLeft = false;
    // Only devices with a framework device hold the image; failed and removed entries do not
    // prevent the reload.
    for (const auto& other : devices_) {
        othersLeft |= other.get() != device && other->fx_ != nullptr;
    }
    if (!othersLeft && loaded_) {
        // Copied first because Load writes these members, and its service name parameter is a
        // reference.
        const PDRIVER_INITIALIZE entry = driverEntry_;
        const std::u16string service = serviceName_;
        // Keeps the leak report of this unload, which would otherwise be lost, as ResetDevice
        // returns only a status.
        lastResetUnload_ = Unload();
        const NTSTATUS loaded = Load(entry, service);
        if (!NT_SUCCESS(loaded)) {
            device->state_ = DeviceState::Removed;
            return loaded;
        }
    }
    // The function loses its power and is found on the bus again.
    if (config.pci != nullptr) {
        // Happens between the detach in Remove and the new attach in AddInto, when no driver is
        // using the function.
        config.pci->PowerCycle();
    }
    AddInto(device, config);
    if (!NT_SUCCESS(device->addStatus_)) {
        return device->addStatus_;
    }
    NTSTATUS status = Start(device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // All adapters are tried even if one fails, and the first failure is returned with the device
    // still started. Each success is recorded anew by CreateAdapter, so one that failed here is
    // not tried again at the next reset.
    for (const auto& [portId, type] : adapters) {
        const NTSTATUS created = CreateAdapter(device, portId, type);
        if (!NT_SUCCESS(created) && NT_SUCCESS(status)) {
            status = created;
        }
    }
    return status;
}

// Submits the request and returns without waiting for it here; use Wait or Completed for the
// outcome. An unknown name yields a record that is already complete with
// STATUS_OBJECT_NAME_NOT_FOUND, so callers handle both cases in the same way.
DeviceControlRequest Os::SendDeviceControl(const std::u16string& deviceName, ULONG code,
                                           const std::vector<uint8_t>& input, size_t outputLength,
                                           const std::vector<uint8_t>& outputContents)
{
    DeviceControlRequest request;
    kshim::wdf::FxDevice* fx = kshim::wdf::FindDevice(deviceName);
    if (fx == nullptr) {
        request.record = std::make_shared<kshim::wdf::RequestRecord>();
        request.record->code = code;
        request.record->input = input;
        request.record->completed = true;
        request.record->status = STATUS_OBJECT_NAME_NOT_FOUND;
        return request;
    }
    request.record = kshim::wdf::SubmitDeviceControl(fx, code, input, outputLength, outputContents);
    return request;
}

// The limit is counted on the real steady clock, from the moment of the call. The predicate reads
// completed with the record's lock held.
bool DeviceControlRequest::Wait(unsigned realMs) const
{
    std::unique_lock<std::mutex> lock(record->lock);
    return kshim::host::WaitUntil(lock, record->done, INT64_MAX, [&] { return record->completed; },
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs));
}

bool DeviceControlRequest::Completed() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->completed;
}

// Does not wait and does not check for completion, so the value means something only after Wait or
// Completed has returned true. The same holds for Information and Output.
NTSTATUS DeviceControlRequest::Status() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->status;
}

ULONG_PTR DeviceControlRequest::Information() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->information;
}

std::vector<uint8_t> DeviceControlRequest::Output() const
{
    std::lock_guard<std::mutex> guard(record->lock);
    return record->output;
}

// ================================================================================================
// the log
// ================================================================================================
std::vector<OsLogEntry> Os::Log() const
{
    // Returns a copy, so a caller can walk through it while further steps are being logged.
    std::lock_guard<std::mutex> guard(logLock_);
    return log_;
}

// Works on the copy from Log, so the lock is not held while the text is built.
std::string Os::LogText() const
{
    std::string out;
    for (const OsLogEntry& e : Log()) {
        out += e.ToString();
        out += "\n";
    }
    return out;
}

void Os::ClearLog()
{
    std::lock_guard<std::mutex> guard(logLock_);
    log_.clear();
}

// ================================================================================================
// what the framework recorded
// ================================================================================================
bool DescribeDevice(WDFDEVICE device, DeviceRecord* record)
{
    // Returns false for a handle that does not resolve or a null record, and then leaves the
    // record untouched.
    auto* fx = kshim::wdf::Lookup<kshim::wdf::FxDevice>(device, "DescribeDevice");
    if (fx == nullptr || record == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(fx->settingsLock);
    *record = fx->settings;
    // Set after the copy because it is derived from the device's queue pointer; setting it earlier
    // would let the copy overwrite it.
    record->hasDefaultQueue = fx->defaultQueue != nullptr;
    return true;
}

WDFDEVICE FindDevice(const std::u16string& nameOrLink)
{
    return kshim::wdf::Handle<WDFDEVICE>(kshim::wdf::FindDevice(nameOrLink));
}

size_t FrameworkObjectCount() { return kshim::wdf::LiveObjectCount(); }

std::vector<std::string> FrameworkObjects() { return kshim::wdf::LiveObjectDescriptions(nullptr); }

// ================================================================================================
// the dispatch engine
// ================================================================================================
void SystemWorkersHold(bool hold) { kshim::engine::WorkHold(hold); }

// ================================================================================================
// deferred routines of the harness
// ================================================================================================
HostDpc::HostDpc(std::function<void()> routine) : routine_(std::move(routine)), dpc_(new kshim::engine::Dpc())
{
    // The engine calls a plain routine with its Dpc, and owner leads back to this object and its
    // function. The object must therefore stay at the same address while the DPC can run.
    dpc_->owner = this;
    dpc_->routine = [](kshim::engine::Dpc* d) { static_cast<HostDpc*>(d->owner)->routine_(); };
}

// The cancel runs in the destructor body, before routine_ and dpc_ are destroyed, so a DPC still
// in the queue is withdrawn while both exist.
HostDpc::~HostDpc() { kshim::engine::DpcCancel(dpc_.get()); }

bool HostDpc::Queue() { return kshim::engine::DpcQueue(dpc_.get()); }

bool HostDpc::Remove() { return kshim::engine::DpcRemove(dpc_.get()); }

}  // namespace kshim::host
