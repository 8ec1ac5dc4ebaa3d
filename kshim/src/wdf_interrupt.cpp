// Framework interrupt objects on top of the dispatch engine's interrupt thread and DPC queue, and
// the route from a simulated PCI function's interrupt to them.
//
// Locks, outermost first: a device's route lock (DeviceLine::lock), then the engine's. The
// interrupt lock of an object (a spin lock at DEVICE_LEVEL) is never held while either is taken by
// the framework; callbacks under it may reach the device's registers, whose handlers may raise the
// interrupt again, which only takes the route lock and the engine's.
#include <cstdio>
#include <map>
#include <memory>

#include "internal.h"
#include "kshim/host/pci_device.h"
#include "wdf_interrupt_internal.h"
#include "wdf_internal.h"

namespace kshim::wdf {

// Connects a simulated function's interrupt messages to the driver's interrupt callbacks. Each
// device has a shared route listing its interrupt objects; the sink installed by InterruptConnect
// picks an object by message number and raises its engine line, and the engine calls back into
// Deliver, which runs the driver's ISR under the object's interrupt lock. The ISR may queue the
// deferred routine, which runs without that lock. Messages reach the ISR only after
// InterruptsEnable has run the enable callback and opened the engine line. Deletion undoes this in
// order: route, delivery, deferred routine.
struct FxInterrupt;

namespace {

constexpr Kind kKindInterrupt = Kind::Interrupt;

// The interrupt route of one device: the simulated function raising it and the device's interrupt
// objects in creation order (message m goes to objects[m]).
struct DeviceLine {
    // Guards pci, objects and unrouted; the serial is set before the route is published and does
    // not change.
    std::mutex lock;
    uint64_t deviceSerial = 0;  // tells a later device at the same address apart
    kshim::host::PciDevice* pci = nullptr;
    // Plain pointers without references. Dispose removes an object under the lock, so an entry may
    // be used while the lock is held, or after a reference was taken under it.
    std::vector<FxInterrupt*> objects;
    // Messages that arrived with no object to take them.
    uint64_t unrouted = 0;
};

std::mutex g_linesLock;
// Shared pointers let a caller go on using a route after it was replaced or erased here.
std::map<const FxDevice*, std::shared_ptr<DeviceLine>>* g_lines =
    new std::map<const FxDevice*, std::shared_ptr<DeviceLine>>();

// The route of a device, created when `create` (a stale one of an earlier device at the same
// address is replaced).
std::shared_ptr<DeviceLine> LineOf(const FxDevice* device, bool create)
{
    std::lock_guard<std::mutex> guard(g_linesLock);
    auto it = g_lines->find(device);
    // A serial mismatch counts as no route, so a new device never inherits the objects or counters
    // of an old one.
    if (it != g_lines->end() && it->second->deviceSerial == device->serial) {
        return it->second;
    }
    if (!create) {
        return nullptr;
    }
    auto line = std::make_shared<DeviceLine>();
    line->deviceSerial = device->serial;
    (*g_lines)[device] = line;
    return line;
}

// Drops the route once neither a function nor an interrupt object uses it. The route lock is let
// go before the table lock is taken, so the two are not nested here.
void ForgetLineIfUnused(const FxDevice* device, const std::shared_ptr<DeviceLine>& line)
{
    {
        std::lock_guard<std::mutex> guard(line->lock);
        if (line->pci != nullptr || !line->objects.empty()) {
            return;
        }
    }
    std::lock_guard<std::mutex> guard(g_linesLock);
    auto it = g_lines->find(device);
    // Compared by identity, since the entry may by now be a newer route for the same address.
    if (it != g_lines->end() && it->second == line) {
        g_lines->erase(it);
    }
}

// Only reports; it returns nothing, so the caller carries on if KshimViolation returns.
void RequireAtMost(KIRQL level, const char* call)
{
    KIRQL irql = KeGetCurrentIrql();
    if (irql > level) {
        char detail[96];
        std::snprintf(detail, sizeof(detail), "%s at IRQL %u", call, static_cast<unsigned>(irql));
        KshimViolation(level == DISPATCH_LEVEL ? "call above DISPATCH_LEVEL" : "call above DEVICE_LEVEL", detail);
    }
}

}  // namespace

struct FxInterrupt : FxObject {
    FxInterrupt() : FxObject(kKindInterrupt) {}
    // Dispose has to wait out a running delivery or deferred routine.
    bool DeletionWaits() const override { return true; }
    void Dispose() override;

    static bool Deliver(engine::Interrupt* line, uint32_t message);
    static void RunDpc(engine::Dpc* dpc);

    FxDevice* device = nullptr;
    // Null until registration has succeeded; Dispose copes with that.
    std::shared_ptr<DeviceLine> route;
    WDF_INTERRUPT_CONFIG config{};
    KSPIN_LOCK lock{};             // the interrupt lock
    KIRQL lockIrql = PASSIVE_LEVEL;  // level WdfInterruptAcquireLock came from (written by the holder)
    // Separate from the engine line's own enable state. Deliver tests this one, so a message
    // already on its way when the object is disabled does not reach the ISR.
    bool enabled = false;            // by the framework; changed and read under `lock`
    engine::Interrupt line;
    engine::Dpc dpc;
};

namespace {

FxInterrupt* LookupInterrupt(WDFINTERRUPT handle, const char* call)
{
    return static_cast<FxInterrupt*>(Lookup(handle, kKindInterrupt, call));
}

// An object deleted from its own deferred routine keeps a reference until the engine is done.
void InterruptDrop(void* owner) { Release(static_cast<FxObject*>(owner)); }

// Runs `fn` at DEVICE_LEVEL holding the object's interrupt lock.
template <class F>
void UnderInterruptLock(FxInterrupt* fx, const char* what, F&& fn)
{
    // The lock is not recursive, so `fn` must not take it again. The call returns after `fn` has
    // run, which lets callers pass results out through captured locals.
    engine::RunAt(DEVICE_LEVEL, what, [&] {
        KshimSpinAcquireRaw(&fx->lock);
        fn();
        KshimSpinReleaseRaw(&fx->lock);
    });
}

// The token by which spin locks know their holder: learnt from a probe lock.
ULONG_PTR ThisThreadToken()
{
    // A local lock has no other contender, so its Owner after the acquire is this thread's token.
    KSPIN_LOCK probe{};
    KshimSpinAcquireRaw(&probe);
    ULONG_PTR me = probe.Owner.load(std::memory_order_relaxed);
    KshimSpinReleaseRaw(&probe);
    return me;
}

// A relaxed read is enough: only this thread can store its own token, so changes made by others
// cannot produce a false match.
bool HeldByThisThread(FxInterrupt* fx) { return fx->lock.Owner.load(std::memory_order_relaxed) == ThisThreadToken(); }

// Whether the calling thread holds the object's interrupt lock already (it would spin on it for
// ever); reported.
bool HoldsLock(FxInterrupt* fx, const char* call)
{
    if (!HeldByThisThread(fx)) {
        return false;
    }
    char detail[128];
    std::snprintf(detail, sizeof(detail), "%s while holding the interrupt lock (it would wait for itself)", call);
    KshimViolation("interrupt lock taken twice by its holder", detail);
    return true;
}

}  // namespace

bool FxInterrupt::Deliver(engine::Interrupt* line, uint32_t message)
{
    auto* fx = static_cast<FxInterrupt*>(line->owner);
    KshimSpinAcquireRaw(&fx->lock);
    // Read under the lock, so once DisableOne has cleared the flag no further ISR call can start.
    if (!fx->enabled) {
        KshimSpinReleaseRaw(&fx->lock);
        return false;
    }
    // The driver's ISR runs with the interrupt lock held, so taking it again from there is caught
    // by HoldsLock. Its return value is ignored: true from Deliver means the ISR was called, not
    // that it claimed the interrupt.
    fx->config.EvtInterruptIsr(Handle<WDFINTERRUPT>(fx), message);
    KshimSpinReleaseRaw(&fx->lock);
    return true;
}

// Runs without the interrupt lock, so the ISR may run alongside; drivers share data through
// WdfInterruptSynchronize or the lock calls. The callback needs no null test because
// WdfInterruptQueueDpcForIsr refuses objects without one.
void FxInterrupt::RunDpc(engine::Dpc* dpc)
{
    auto* fx = static_cast<FxInterrupt*>(dpc->owner);
    fx->config.EvtInterruptDpc(Handle<WDFINTERRUPT>(fx), Handle<WDFOBJECT>(fx->device));
}

void FxInterrupt::Dispose()
{
    // No raise reaches the object any more, then no delivery runs, then no deferred routine.
    if (route) {
        std::lock_guard<std::mutex> guard(route->lock);
        auto& objects = route->objects;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (*it == this) {
                // Later objects move down: when the first of three goes, message 0 selects the
                // former objects[1].
                objects.erase(it);
                break;
            }
        }
    }
    bool stillEnabled = false;
    UnderInterruptLock(this, "interrupt object deletion", [&] { stillEnabled = enabled; });
    if (stillEnabled) {
        KshimViolation("interrupt object deleted while enabled", nullptr);
    }
    // Called with neither the route lock nor the interrupt lock held. A delivery still running may
    // need both, as its ISR can touch a register that raises the interrupt again.
    engine::InterruptCancel(&line);
    if (engine::DpcCancel(&dpc)) {
        AddRef(this);  // deleted from its own deferred routine: dropped when the run is over
    }
    if (route) {
        // The last object to leave a route with no connected function also removes the route from
        // the table.
        ForgetLineIfUnused(device, route);
        route.reset();
    }
}

// ================================================================================================
// routes and the power sequence
// ================================================================================================
void InterruptConnect(WDFDEVICE handle, kshim::host::PciDevice* pci)
{
    RequirePassive("InterruptConnect");
    auto* device = Lookup<FxDevice>(handle, "InterruptConnect");
    if (device == nullptr) {
        return;
    }
    std::shared_ptr<DeviceLine> line = LineOf(device, true);
    kshim::host::PciDevice* previous;
    {
        // The pointer is swapped under the lock, but sinks are changed outside it, because the
        // sink itself takes this lock.
        std::lock_guard<std::mutex> guard(line->lock);
        previous = line->pci;
        line->pci = pci;
    }
    // Moving to another function unhooks the old one, so it can no longer raise into this device.
    // Reconnecting the same function just replaces its sink.
    if (previous != nullptr && previous != pci) {
        previous->SetInterruptSink(nullptr);
    }
    // A null function acts as a disconnect; the previous one was unhooked above.
    if (pci == nullptr) {
        ForgetLineIfUnused(device, line);
        return;
    }
    // The function keeps the sink, so a strong pointer would keep the route alive with it. Once
    // the route is gone, messages are dropped without being counted.
    std::weak_ptr<DeviceLine> weak = line;
    pci->SetInterruptSink([weak](uint32_t message) {
        std::shared_ptr<DeviceLine> l = weak.lock();
        if (!l) {
            return;
        }
        std::lock_guard<std::mutex> guard(l->lock);
        // With two interrupt objects, messages 0 and 1 are raised and message 2 counts as
        // unrouted. The raise stays under the route lock so Dispose cannot remove the object
        // between the lookup and the raise.
        if (message < l->objects.size() && message < engine::kInterruptMessages) {
            engine::InterruptRaise(&l->objects[message]->line, message);
        } else {
            ++l->unrouted;
        }
    });
}

// Interrupt objects stay on the route, so a later InterruptConnect finds them again; the route
// goes only when there are none.
void InterruptDisconnect(WDFDEVICE handle)
{
    auto* device = Lookup<FxDevice>(handle, "InterruptDisconnect");
    if (device == nullptr) {
        return;
    }
    std::shared_ptr<DeviceLine> line = LineOf(device, false);
    if (!line) {
        return;
    }
    kshim::host::PciDevice* pci;
    {
        std::lock_guard<std::mutex> guard(line->lock);
        pci = line->pci;
        line->pci = nullptr;
    }
    if (pci != nullptr) {
        pci->SetInterruptSink(nullptr);
    }
    ForgetLineIfUnused(device, line);
}

// The count lives in the route, so it reads 0 when there is none and starts afresh after a route
// was forgotten.
uint64_t InterruptUnroutedMessages(WDFDEVICE handle)
{
    auto* device = Lookup<FxDevice>(handle, "InterruptUnroutedMessages");
    std::shared_ptr<DeviceLine> line = device != nullptr ? LineOf(device, false) : nullptr;
    if (!line) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(line->lock);
    return line->unrouted;
}

namespace {

// The device's interrupt objects in creation order, each held by a reference while in use.
std::vector<FxInterrupt*> HoldObjects(FxDevice* device)
{
    std::vector<FxInterrupt*> out;
    std::shared_ptr<DeviceLine> line = LineOf(device, false);
    if (!line) {
        return out;
    }
    std::lock_guard<std::mutex> guard(line->lock);
    out = line->objects;
    // References are taken before the route lock is let go. Dispose needs that lock to unlink an
    // object, so each listed object still has its storage when the reference is added.
    for (FxInterrupt* fx : out) {
        AddRef(fx);
    }
    return out;
}

// Called without the route lock, as a release may be the last one and free the object.
void DropObjects(const std::vector<FxInterrupt*>& objects)
{
    for (FxInterrupt* fx : objects) {
        Release(fx);
    }
}

NTSTATUS DisableOne(FxInterrupt* fx)
{
    // The engine line is closed first so no new delivery starts; taking the interrupt lock then
    // waits for an ISR that is still running.
    engine::InterruptSetEnabled(&fx->line, false);
    NTSTATUS status = STATUS_SUCCESS;
    UnderInterruptLock(fx, "EvtInterruptDisable", [&] {
        // The callback runs only on a real change from enabled to disabled, so disabling twice is
        // harmless to the driver. The flag is cleared even if the callback fails.
        if (fx->enabled && fx->config.EvtInterruptDisable != nullptr) {
            status = fx->config.EvtInterruptDisable(Handle<WDFINTERRUPT>(fx), Handle<WDFDEVICE>(fx->device));
        }
        fx->enabled = false;
    });
    return status;
}

}  // namespace

namespace {

// Runs fn(device, objects) on the device's interrupt objects, held while it runs.
template <class F>
NTSTATUS WithObjects(WDFDEVICE handle, const char* call, F&& fn)
{
    RequirePassive(call);
    auto* device = Lookup<FxDevice>(handle, call);
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::vector<FxInterrupt*> objects = HoldObjects(device);
    // The references span the whole of `fn`, so driver callbacks may delete objects without their
    // storage vanishing under the loop.
    NTSTATUS status = fn(device, objects);
    DropObjects(objects);
    return status;
}

}  // namespace

NTSTATUS InterruptsEnable(WDFDEVICE handle)
{
    return WithObjects(handle, "InterruptsEnable", [](FxDevice* device, const std::vector<FxInterrupt*>& objects) {
        for (size_t i = 0; i < objects.size(); ++i) {
            FxInterrupt* fx = objects[i];
            NTSTATUS status = STATUS_SUCCESS;
            UnderInterruptLock(fx, "EvtInterruptEnable", [&] {
                // An object already enabled does not get its enable callback again.
                if (fx->enabled) {
                    return;
                }
                if (fx->config.EvtInterruptEnable != nullptr) {
                    status = fx->config.EvtInterruptEnable(Handle<WDFINTERRUPT>(fx), Handle<WDFDEVICE>(device));
                }
                fx->enabled = NT_SUCCESS(status);
            });
            if (!NT_SUCCESS(status)) {
                // Rolls back in reverse, leaving out the failed object, which was never marked
                // enabled: a failure at i = 2 disables 1, then 0. Objects enabled before this call
                // are rolled back too, and the original failure is what gets returned.
                for (size_t j = i; j-- > 0;) {
                    DisableOne(objects[j]);
                }
                return status;
            }
            // Opened only after the flag is set, as Deliver turns messages away until then. It is
            // done outside the interrupt lock, which must not be held while the engine's lock is
            // taken.
            engine::InterruptSetEnabled(&fx->line, true);
        }
        return STATUS_SUCCESS;
    });
}

NTSTATUS InterruptsDisable(WDFDEVICE handle)
{
    return WithObjects(handle, "InterruptsDisable", [](FxDevice*, const std::vector<FxInterrupt*>& objects) {
        NTSTATUS first = STATUS_SUCCESS;
        // Last created goes first: three objects are disabled as 2, 1, 0. A failure does not stop
        // the loop, and the first one is reported.
        for (size_t i = objects.size(); i-- > 0;) {
            NTSTATUS status = DisableOne(objects[i]);
            if (NT_SUCCESS(first) && !NT_SUCCESS(status)) {
                first = status;
            }
        }
        return first;
    });
}

uint32_t InterruptPendingMessages(WDFINTERRUPT handle)
{
    FxInterrupt* fx = LookupInterrupt(handle, "InterruptPendingMessages");
    return fx != nullptr ? engine::InterruptPending(&fx->line) : 0;
}

// Asks the engine about the object the message number selects, under the route lock so it cannot
// be unlinked meanwhile.
bool InterruptDeliverable(WDFDEVICE handle, uint32_t message)
{
    auto* device = Lookup<FxDevice>(handle, "InterruptDeliverable");
    std::shared_ptr<DeviceLine> line = device != nullptr ? LineOf(device, false) : nullptr;
    if (!line) {
        return false;
    }
    std::lock_guard<std::mutex> guard(line->lock);
    return message < line->objects.size() && engine::InterruptDelivers(&line->objects[message]->line);
}

bool InterruptEnabled(WDFINTERRUPT handle)
{
    FxInterrupt* fx = LookupInterrupt(handle, "InterruptEnabled");
    if (fx == nullptr) {
        return false;
    }
    bool enabled = false;
    // Takes the interrupt lock, so its holder, such as the ISR, must not call this.
    UnderInterruptLock(fx, "InterruptEnabled", [&] { enabled = fx->enabled; });
    return enabled;
}

}  // namespace kshim::wdf

using namespace kshim::wdf;

// ================================================================================================
// the interrupt object
// ================================================================================================
NTSTATUS WdfInterruptCreate(WDFDEVICE Device, PWDF_INTERRUPT_CONFIG Configuration, PWDF_OBJECT_ATTRIBUTES Attributes,
                            WDFINTERRUPT* Interrupt)
{
    RequirePassive("WdfInterruptCreate");
    if (Interrupt == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *Interrupt = nullptr;
    auto* device = Lookup<FxDevice>(Device, "WdfInterruptCreate");
    if (device == nullptr || Configuration == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Configuration->Size != sizeof(WDF_INTERRUPT_CONFIG) || !AttributesValid(Attributes)) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    // Deliver calls the ISR without a null test, so it is mandatory; the other callbacks are
    // optional. Control devices get no interrupt objects.
    if (Configuration->EvtInterruptIsr == nullptr || device->control) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Attributes != nullptr && Attributes->ParentObject != nullptr && Raw(Attributes->ParentObject) != device) {
        return STATUS_INVALID_PARAMETER;  // an interrupt object always belongs to its device
    }
    NTSTATUS status;
    if (kshim::FaultCheck("wdf.interruptcreate", nullptr, &status)) {
        return status;
    }
    std::shared_ptr<DeviceLine> route = LineOf(device, true);
    {
        std::lock_guard<std::mutex> guard(route->lock);
        // The sink routes only message numbers below this limit, so a further object could never
        // be selected.
        if (route->objects.size() >= kshim::engine::kInterruptMessages) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    auto* fx = new FxInterrupt();
    fx->device = device;
    fx->config = *Configuration;
    KeInitializeSpinLock(&fx->lock);
    // The engine hands back its own line or DPC; the owner pointers lead from there to the object.
    fx->line.deliver = FxInterrupt::Deliver;
    fx->line.owner = fx;
    fx->dpc.routine = FxInterrupt::RunDpc;
    fx->dpc.owner = fx;
    fx->dpc.release = InterruptDrop;
    status = Register(fx, Attributes, device, "WdfInterruptCreate");
    if (!NT_SUCCESS(status)) {
        // The object is not on the route yet, so a plain delete suffices and Dispose is not
        // needed. The route may have been made just for it and is then forgotten.
        delete fx;
        ForgetLineIfUnused(device, route);
        return status;
    }
    fx->route = route;
    {
        std::lock_guard<std::mutex> guard(route->lock);
        // Comes after registration, so the sink never sees a half-built object. Its position is
        // its message number: the third object gets message 2. It stays disabled until
        // InterruptsEnable.
        route->objects.push_back(fx);
    }
    *Interrupt = Handle<WDFINTERRUPT>(fx);
    return STATUS_SUCCESS;
}

BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT Interrupt)
{
    RequireAtMost(DEVICE_LEVEL, "WdfInterruptQueueDpcForIsr");
    FxInterrupt* fx = LookupInterrupt(Interrupt, "WdfInterruptQueueDpcForIsr");
    if (fx == nullptr) {
        return FALSE;
    }
    // RunDpc would call through this null pointer.
    if (fx->config.EvtInterruptDpc == nullptr) {
        KshimViolation("WdfInterruptQueueDpcForIsr on an interrupt object without a deferred routine", nullptr);
        return FALSE;
    }
    return kshim::engine::DpcQueue(&fx->dpc) ? TRUE : FALSE;
}

BOOLEAN WdfInterruptSynchronize(WDFINTERRUPT Interrupt, PFN_WDF_INTERRUPT_SYNCHRONIZE Callback, WDFCONTEXT Context)
{
    RequireAtMost(DEVICE_LEVEL, "WdfInterruptSynchronize");
    FxInterrupt* fx = LookupInterrupt(Interrupt, "WdfInterruptSynchronize");
    if (fx == nullptr || Callback == nullptr) {
        return FALSE;
    }
    // Tested first because waiting for a lock this thread already holds would never end.
    if (HoldsLock(fx, "WdfInterruptSynchronize")) {
        return FALSE;
    }
    BOOLEAN result = FALSE;
    UnderInterruptLock(fx, "synchronised callback", [&] { result = Callback(Interrupt, Context); });
    return result;
}

// The disable callback's status is dropped, as there is no way to return it. The object keeps its
// place on the route and InterruptsEnable can turn it on again.
VOID WdfInterruptDisable(WDFINTERRUPT Interrupt)
{
    RequirePassive("WdfInterruptDisable");
    FxInterrupt* fx = LookupInterrupt(Interrupt, "WdfInterruptDisable");
    if (fx == nullptr || HoldsLock(fx, "WdfInterruptDisable")) {
        return;
    }
    (void)DisableOne(fx);
}

VOID WdfInterruptAcquireLock(WDFINTERRUPT Interrupt)
{
    RequireAtMost(DEVICE_LEVEL, "WdfInterruptAcquireLock");
    FxInterrupt* fx = LookupInterrupt(Interrupt, "WdfInterruptAcquireLock");
    if (fx == nullptr || HoldsLock(fx, "WdfInterruptAcquireLock")) {
        return;
    }
    KIRQL old = KeGetCurrentIrql();
    // The level is raised before the lock is taken, so the holder runs at DEVICE_LEVEL from the
    // start. A caller already there keeps its level.
    if (old < DEVICE_LEVEL) {
        KIRQL ignored;
        KeRaiseIrql(DEVICE_LEVEL, &ignored);
    }
    KshimSpinAcquireRaw(&fx->lock);
    // Stored only once the lock is held; earlier, it would overwrite the level saved by the
    // current holder.
    fx->lockIrql = old;
}

VOID WdfInterruptReleaseLock(WDFINTERRUPT Interrupt)
{
    FxInterrupt* fx = LookupInterrupt(Interrupt, "WdfInterruptReleaseLock");
    if (fx == nullptr) {
        return;
    }
    // Without this check a stranger would free the lock under its holder and lower its own level
    // to a value saved by another thread.
    if (!HeldByThisThread(fx)) {
        KshimViolation("WdfInterruptReleaseLock by a thread that does not hold the interrupt lock", nullptr);
        return;
    }
    // Read before the release, since the next holder may overwrite it at once.
    KIRQL old = fx->lockIrql;
    KshimSpinReleaseRaw(&fx->lock);
    // Lowered only after the lock is free. If it was taken at DEVICE_LEVEL, the levels match and
    // nothing is lowered.
    if (old < KeGetCurrentIrql()) {
        KeLowerIrql(old);
    }
}

WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT Interrupt)
{
    FxInterrupt* fx = LookupInterrupt(Interrupt, "WdfInterruptGetDevice");
    return fx != nullptr ? Handle<WDFDEVICE>(fx->device) : nullptr;
}
