// Requests to the devices below the driver: building, sending and completing them, the references
// of the stack's top device, and the bus's answers (ACPI methods, the D3cold support interface).
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "io_internal.h"
#include "kshim/host/bus.h"
#include "kshim/pci_acpi.h"

namespace {

// One lock guards every field. It is not recursive, so no function may call another one that takes
// it while holding it.
struct Bus {
    std::mutex lock;
    // Integer results by method name, which EvaluateMethod wraps in an ACPI output buffer; an
    // entry in raw is returned byte for byte and wins over one here.
    std::map<std::string, std::vector<uint32_t>> methods;
    std::map<std::string, std::vector<uint8_t>> raw;
    // Names in call order, including evaluations of methods that do not exist.
    std::vector<std::string> evaluations;
    kshim::host::D3ColdBus d3cold;
    unsigned d3coldQueries = 0;
    std::vector<BOOLEAN> d3coldSets;
    int d3coldReferences = 0;  // D3cold interfaces handed out and not yet dereferenced
    // A multiset because one device can be referenced several times, and each reference has to be
    // released separately.
    std::multiset<PDEVICE_OBJECT> references;  // device references handed out and not yet released
};

Bus& TheBus()
{
    // Created on first use and never deleted, so its address stays valid as the context of the
    // D3cold interfaces handed out.
    static Bus* bus = new Bus();
    return *bus;
}

// ---- ACPI -----------------------------------------------------------------------------------------
NTSTATUS EvaluateMethod(PIRP irp)
{
    const IO_STACK_LOCATION& stack = irp->Stack;
    if (stack.Parameters.DeviceIoControl.InputBufferLength < sizeof(ACPI_EVAL_INPUT_BUFFER_EX) ||
        irp->AssociatedIrp.SystemBuffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ACPI_EVAL_INPUT_BUFFER_EX input;
    // Input and output share SystemBuffer, so the input is copied out before an answer overwrites
    // it.
    std::memcpy(&input, irp->AssociatedIrp.SystemBuffer, sizeof(input));
    if (input.Signature != ACPI_EVAL_INPUT_BUFFER_SIGNATURE_EX) {
        return STATUS_INVALID_PARAMETER;
    }
    // Forces a terminator, so an unterminated name is cut at 255 characters instead of being read
    // past the array.
    input.MethodName[255] = '\0';
    const std::string name(input.MethodName);
    std::vector<uint32_t> elements;
    {
        Bus& bus = TheBus();
        std::lock_guard<std::mutex> guard(bus.lock);
        bus.evaluations.push_back(name);
        auto raw = bus.raw.find(name);
        if (raw != bus.raw.end()) {
            // A result that does not fit is not cut short: the call fails, and IofCallDriver
            // copies no output for a failed request.
            if (raw->second.size() > stack.Parameters.DeviceIoControl.OutputBufferLength) {
                return STATUS_BUFFER_OVERFLOW;
            }
            if (!raw->second.empty()) {
                std::memcpy(irp->AssociatedIrp.SystemBuffer, raw->second.data(), raw->second.size());
            }
            irp->IoStatus.Information = raw->second.size();
            return STATUS_SUCCESS;
        }
        auto it = bus.methods.find(name);
        if (it == bus.methods.end()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        // Copied so that the answer can be built after the lock is released.
        elements = it->second;
    }
    // With a 12-byte header and 8-byte arguments, a method returning two integers needs 12 + 2 * 8
    // = 28 bytes.
    const size_t needed = ACPI_EVAL_OUTPUT_BUFFER_HEADER + elements.size() * sizeof(ACPI_METHOD_ARGUMENT);
    if (needed > stack.Parameters.DeviceIoControl.OutputBufferLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    auto* out = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    std::memset(out, 0, needed);
    // Signature, total length including this header, and number of arguments, in that order.
    const ULONG header[3] = {ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE, static_cast<ULONG>(needed), static_cast<ULONG>(elements.size())};
    std::memcpy(out, header, sizeof(header));
    for (size_t i = 0; i < elements.size(); ++i) {
        ACPI_METHOD_ARGUMENT a = {};
        a.Type = ACPI_METHOD_ARGUMENT_INTEGER;
        a.DataLength = sizeof(ULONG);
        a.Argument = elements[i];
        std::memcpy(out + ACPI_EVAL_OUTPUT_BUFFER_HEADER + i * sizeof(a), &a, sizeof(a));
    }
    // IofCallDriver uses this count to decide how many bytes go back to the caller's buffer.
    irp->IoStatus.Information = needed;
    return STATUS_SUCCESS;
}

// ---- D3cold ---------------------------------------------------------------------------------------
// The interface's reference count: the bus references it as it hands it out; its user dereferences
// it when done.
VOID ReferenceD3Cold(PVOID)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    ++bus.d3coldReferences;
}

VOID DereferenceD3Cold(PVOID)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // The count is signed, so one dereference too many shows up as -1 in D3ColdReferences.
    --bus.d3coldReferences;
}

VOID SetD3Cold(PVOID, BOOLEAN support)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Only recorded, in order, for D3ColdSetCalls; the call does not change what Capability
    // answers.
    bus.d3coldSets.push_back(support);
}

NTSTATUS IdleWakeInfo(PVOID, SYSTEM_POWER_STATE, PULONG deepest)
{
    *deepest = PowerDeviceD3;
    return STATUS_SUCCESS;
}

// Serves both the device and the bus driver capability slots. The value is written even when the
// configured status is a failure.
NTSTATUS Capability(PVOID, PBOOLEAN supported)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    *supported = bus.d3cold.capable;
    return bus.d3cold.capabilityStatus;
}

VOID LastTransition(PVOID, PULONG status) { *status = 0; }

NTSTATUS QueryInterface(PIRP irp)
{
    const auto& q = irp->Stack.Parameters.QueryInterface;
    if (q.InterfaceType == nullptr || !IsEqualGUID(*q.InterfaceType, GUID_D3COLD_SUPPORT_INTERFACE)) {
        return irp->IoStatus.Status;  // not ours: the preset status stands
    }
    // A copy taken under the lock. The lock has to be free again before the InterfaceReference
    // call below, which takes it itself and would otherwise deadlock.
    kshim::host::D3ColdBus d3;
    {
        Bus& bus = TheBus();
        std::lock_guard<std::mutex> guard(bus.lock);
        // Counts each query for this interface, even one that is then refused or not offered.
        ++bus.d3coldQueries;
        d3 = bus.d3cold;
    }
    if (!d3.offered) {
        // An interface that is not offered looks the same as an unknown one: the status the caller
        // preset comes back.
        return irp->IoStatus.Status;
    }
    // A larger size or a newer version is accepted, but the answer states the size and version
    // filled in here.
    if (q.Interface == nullptr || q.Size < sizeof(D3COLD_SUPPORT_INTERFACE) || q.Version < D3COLD_SUPPORT_INTERFACE_VERSION) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* i = reinterpret_cast<PD3COLD_SUPPORT_INTERFACE>(q.Interface);
    std::memset(i, 0, sizeof(*i));
    i->Size = sizeof(*i);
    i->Version = D3COLD_SUPPORT_INTERFACE_VERSION;
    i->Context = &TheBus();
    i->InterfaceReference = ReferenceD3Cold;
    i->InterfaceDereference = DereferenceD3Cold;
    i->SetD3ColdSupport = SetD3Cold;
    i->GetIdleWakeInfo = IdleWakeInfo;
    i->GetD3ColdCapability = Capability;
    i->GetBusDriverD3ColdSupport = Capability;
    // Null when the bus is set up without all routines, so a driver must test this pointer before
    // calling it.
    i->GetLastTransitionStatus = d3.allRoutines ? LastTransition : nullptr;
    // This reference belongs to the caller, who gives it up through InterfaceDereference.
    i->InterfaceReference(i->Context);
    return STATUS_SUCCESS;
}

// What the bus (and the framework, which passes down what it does not handle) makes of a request.
NTSTATUS BusDispatch(PIRP irp)
{
    switch (irp->Stack.MajorFunction) {
    case IRP_MJ_DEVICE_CONTROL:
        if (irp->Stack.Parameters.DeviceIoControl.IoControlCode == IOCTL_ACPI_EVAL_METHOD_EX) {
            return EvaluateMethod(irp);
        }
        return STATUS_INVALID_DEVICE_REQUEST;
    case IRP_MJ_PNP:
        if (irp->Stack.MinorFunction == IRP_MN_QUERY_INTERFACE) {
            return QueryInterface(irp);
        }
        // Unhandled PnP requests keep their preset status, so a sender has to set IoStatus.Status
        // before the call; a new request starts with zero, which is STATUS_SUCCESS.
        return irp->IoStatus.Status;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Returns null when a fault is injected; the fault's status is dropped, since the builders can
// only return a pointer. The request belongs to the caller until IofCallDriver consumes it.
PIRP NewIrp(UCHAR major, PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK iosb)
{
    NTSTATUS status;
    if (kshim::FaultCheck("io.irp", nullptr, &status)) {
        return nullptr;
    }
    auto* irp = static_cast<PIRP>(kshim::ZeroedAllocate(sizeof(IRP)));
    irp->Type = IO_TYPE_IRP;
    irp->Size = sizeof(IRP);
    irp->UserIosb = iosb;
    irp->UserEvent = event;
    irp->Stack.MajorFunction = major;
    irp->Stack.DeviceObject = device;
    return irp;
}

}  // namespace

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = NewIrp(InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL, DeviceObject,
                      Event, IoStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    // One buffer carries both directions, so it takes the larger size: 260 bytes in and 20 out
    // allocate 260. If both are 0 there is no buffer.
    const ULONG size = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
    irp->AssociatedIrp.SystemBuffer = size != 0 ? kshim::ZeroedAllocate(size) : nullptr;
    if (InputBuffer != nullptr && InputBufferLength != 0) {
        std::memcpy(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
    }
    // Kept for later: the caller's output buffer is filled only when IofCallDriver completes the
    // request.
    irp->UserBuffer = OutputBuffer;
    irp->OutputLength = OutputBufferLength;
    irp->Stack.Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    irp->Stack.Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    irp->Stack.Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    UNREFERENCED_PARAMETER(StartingOffset);
    PIRP irp = NewIrp(static_cast<UCHAR>(MajorFunction), DeviceObject, Event, IoStatusBlock);
    if (irp != nullptr) {
        // No system buffer is allocated here, so IofCallDriver copies nothing into Buffer for such
        // a request.
        irp->UserBuffer = Buffer;
        irp->OutputLength = Length;
    }
    return irp;
}

// Handles the request to the end before returning and never leaves it pending. The request is
// freed on the way out, so the caller must not touch it afterwards and should read the result from
// its status block or the return value.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    KshimMayBlock("IofCallDriver");
    if (DeviceObject == nullptr || Irp == nullptr) {
        KshimViolation("IofCallDriver without a device or a request", nullptr);
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = BusDispatch(Irp);
    Irp->IoStatus.Status = status;
    // Output is copied back only on success. PnP requests are left out because QueryInterface
    // writes its answer straight into the caller's structure.
    if (Irp->Stack.MajorFunction != IRP_MJ_PNP && Irp->UserBuffer != nullptr && Irp->AssociatedIrp.SystemBuffer != nullptr &&
        NT_SUCCESS(status)) {
        // The smaller of the bytes produced and the caller's buffer: 28 produced for a 64-byte
        // buffer copies 28.
        const size_t n = Irp->IoStatus.Information < Irp->OutputLength ? Irp->IoStatus.Information : Irp->OutputLength;
        std::memcpy(Irp->UserBuffer, Irp->AssociatedIrp.SystemBuffer, n);
    }
    if (Irp->UserIosb != nullptr) {
        *Irp->UserIosb = Irp->IoStatus;
    }
    // Signalled after the output and the status block are written, so whoever waits on the event
    // finds both complete.
    if (Irp->UserEvent != nullptr) {
        KeSetEvent(Irp->UserEvent, 0, FALSE);
    }
    if (Irp->AssociatedIrp.SystemBuffer != nullptr) {
        kshim::ZeroedFree(Irp->AssociatedIrp.SystemBuffer);
    }
    kshim::ZeroedFree(Irp);
    return status;
}

// Climbs to the top of the stack and references that device, not the one passed in. The caller
// must release the returned pointer; with nothing attached it is the argument itself.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    if (DeviceObject == nullptr) {
        return nullptr;
    }
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice != nullptr) {
        top = top->AttachedDevice;
    }
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.references.insert(top);
    return top;
}

namespace kshim::io {

// Returns false if the object has no outstanding device reference, which lets the caller tell
// devices from other objects.
bool DereferenceDevice(PVOID object)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    auto it = bus.references.find(static_cast<PDEVICE_OBJECT>(object));
    if (it == bus.references.end()) {
        return false;
    }
    // Erasing by iterator drops a single reference; erasing by value would drop all references to
    // the device at once.
    bus.references.erase(it);
    return true;
}

size_t DeviceReferences()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.references.size();
}

}  // namespace kshim::io

namespace kshim::host {

// Replaces an earlier result of the same name, but has no effect while a raw result is set for it.
void AcpiMethodSet(const std::string& name, const std::vector<uint32_t>& elements)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.methods[name] = elements;
}

void AcpiMethodSetRaw(const std::string& name, const std::vector<uint8_t>& output)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.raw[name] = output;
}

// Forgets the recorded evaluations along with both kinds of results.
void AcpiMethodsReset()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.methods.clear();
    bus.raw.clear();
    bus.evaluations.clear();
}

std::vector<std::string> AcpiEvaluations()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.evaluations;
}

// Applies to interfaces already handed out too, because Capability reads the current setting on
// each call. Whether the last-transition routine is present is fixed at query time.
void D3ColdBusSet(const D3ColdBus& d3)
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.d3cold = d3;
}

unsigned D3ColdQueries()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.d3coldQueries;
}

std::vector<BOOLEAN> D3ColdSetCalls()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.d3coldSets;
}

int D3ColdReferences()
{
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.d3coldReferences;
}

void BusReset()
{
    // Runs before the guard below because it takes the same lock.
    AcpiMethodsReset();
    WmiReset();
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.d3cold = D3ColdBus();
    bus.d3coldQueries = 0;
    bus.d3coldSets.clear();
    bus.d3coldReferences = 0;
}

}  // namespace kshim::host
