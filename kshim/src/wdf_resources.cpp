// Resource lists and the PCI bus interface of a framework device. The descriptors and the bus of a
// device are kept here, beside the framework's objects, keyed by the device and its list objects.
#include <map>
#include <memory>
#include <mutex>

#include "internal.h"
#include "kshim/host/pci_device.h"
#include "wdf_internal.h"
#include "wdf_resources_internal.h"

namespace kshim::wdf {
namespace {

// The context of a device's bus interface: the function beneath it and the references taken.
struct BusContext {
    // Null until SetDeviceBus names a function, and null again if it is called with null;
    // configuration accesses then transfer 0 bytes.
    kshim::host::PciDevice* pci = nullptr;
    // WdfFdoQueryForInterface adds the first reference itself, so a driver that queried once owes
    // one dereference.
    int references = 0;
};

// Guards both maps and the reference counts of the bus contexts.
std::mutex g_resourcesLock;
std::map<const FxObject*, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>> g_lists;  // by resource-list object
std::map<const FxDevice*, std::unique_ptr<BusContext>> g_buses;                   // by device

// The context is the BusContext address that WdfFdoQueryForInterface stored in the interface.
void Reference(PVOID context)
{
    std::lock_guard<std::mutex> guard(g_resourcesLock);
    ++static_cast<BusContext*>(context)->references;
}

void Dereference(PVOID context)
{
    std::lock_guard<std::mutex> guard(g_resourcesLock);
    auto* bus = static_cast<BusContext*>(context);
    // An extra dereference is reported and the count stays at 0, so it cannot go negative and hide
    // a later reference.
    if (bus->references == 0) {
        KshimViolation("bus interface dereferenced more often than referenced", nullptr);
        return;
    }
    --bus->references;
}

// Half the bytes, when the fault point of the access fires.
ULONG Transferable(const char* key, ULONG length)
{
    NTSTATUS ignored;
    // Integer division rounds down: with the fault firing, a 5-byte access becomes 2 bytes and a
    // 1-byte access becomes 0. The status from the fault point is not used.
    return kshim::FaultCheck("pci.config", key, &ignored) ? length / 2 : length;
}

ULONG GetBusData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length)
{
    auto* bus = static_cast<BusContext*>(context);
    // Only configuration space is served. Refusals are told by the returned count of 0, as this
    // interface has no status.
    if (bus == nullptr || bus->pci == nullptr || dataType != PCI_WHICHSPACE_CONFIG || buffer == nullptr) {
        return 0;
    }
    return bus->pci->ConfigRead(offset, buffer, Transferable("get", length));
}

ULONG SetBusData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length)
{
    auto* bus = static_cast<BusContext*>(context);
    if (bus == nullptr || bus->pci == nullptr || dataType != PCI_WHICHSPACE_CONFIG || buffer == nullptr) {
        return 0;
    }
    // The write has its own fault key, "set", so reads and writes can be made to fall short
    // independently.
    return bus->pci->ConfigWrite(offset, buffer, Transferable("set", length));
}

}  // namespace

void SetDeviceResources(FxDevice* device, const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& raw,
                        const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& translated)
{
    std::lock_guard<std::mutex> guard(g_resourcesLock);
    // The lists are keyed by the device's list objects, so a device that lacks one of them skips
    // that half.
    if (device->rawResources != nullptr) {
        g_lists[device->rawResources] = raw;
    }
    if (device->translatedResources != nullptr) {
        g_lists[device->translatedResources] = translated;
    }
}

void SetDeviceBus(FxDevice* device, kshim::host::PciDevice* pci)
{
    std::lock_guard<std::mutex> guard(g_resourcesLock);
    auto& bus = g_buses[device];
    // The context is created once and kept when the function changes, so a Context pointer the
    // driver already holds stays valid and its reference count survives.
    if (!bus) {
        bus = std::make_unique<BusContext>();
    }
    bus->pci = pci;
}

void ForgetDeviceResources(FxDevice* device)
{
    std::lock_guard<std::mutex> guard(g_resourcesLock);
    // Erasing a key that is not in the map does nothing, so a device without lists or bus may pass
    // through here. Erasing the bus entry frees the context that drivers received.
    g_lists.erase(device->rawResources);
    g_lists.erase(device->translatedResources);
    g_buses.erase(device);
}

int BusInterfaceReferences(FxDevice* device)
{
    std::lock_guard<std::mutex> guard(g_resourcesLock);
    auto it = g_buses.find(device);
    // A device that was given no bus counts as 0 references.
    return it == g_buses.end() ? 0 : it->second->references;
}

}  // namespace kshim::wdf

using kshim::wdf::FxDevice;
using kshim::wdf::FxResourceList;

ULONG WdfCmResourceListGetCount(WDFCMRESLIST List)
{
    auto* list = kshim::wdf::Lookup<FxResourceList>(List, "WdfCmResourceListGetCount");
    if (list == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(kshim::wdf::g_resourcesLock);
    auto it = kshim::wdf::g_lists.find(list);
    // An invalid handle and a list that was not filled both give 0.
    return it == kshim::wdf::g_lists.end() ? 0 : static_cast<ULONG>(it->second.size());
}

PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST List, ULONG Index)
{
    auto* list = kshim::wdf::Lookup<FxResourceList>(List, "WdfCmResourceListGetDescriptor");
    if (list == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(kshim::wdf::g_resourcesLock);
    auto it = kshim::wdf::g_lists.find(list);
    // Indexes start at 0: in a list of 3 descriptors, index 2 is the last and 3 gives null.
    if (it == kshim::wdf::g_lists.end() || Index >= it->second.size()) {
        return nullptr;
    }
    // The pointer leads into the stored vector, so refilling the list or forgetting the device's
    // resources ends its validity.
    return &it->second[Index];
}

NTSTATUS WdfFdoQueryForInterface(WDFDEVICE Fdo, LPCGUID InterfaceType, PINTERFACE Interface, USHORT Size,
                                 USHORT Version, PVOID InterfaceSpecificData)
{
    (void)InterfaceSpecificData;
    kshim::wdf::RequirePassive("WdfFdoQueryForInterface");
    auto* device = kshim::wdf::Lookup<FxDevice>(Fdo, "WdfFdoQueryForInterface");
    if (device == nullptr || InterfaceType == nullptr || Interface == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The interface type is judged before version and size, so an unknown type gives
    // STATUS_NOT_SUPPORTED whatever the other arguments are.
    if (!IsEqualGUID(*InterfaceType, GUID_BUS_INTERFACE_STANDARD)) {
        return STATUS_NOT_SUPPORTED;
    }
    std::lock_guard<std::mutex> guard(kshim::wdf::g_resourcesLock);
    auto it = kshim::wdf::g_buses.find(device);
    if (it == kshim::wdf::g_buses.end() || it->second->pci == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    // A larger buffer is accepted, but just the standard structure is cleared and filled.
    if (Version != 1 || Size < sizeof(BUS_INTERFACE_STANDARD)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* bus = reinterpret_cast<PBUS_INTERFACE_STANDARD>(Interface);
    std::memset(bus, 0, sizeof(*bus));
    bus->Size = sizeof(BUS_INTERFACE_STANDARD);
    bus->Version = 1;
    bus->Context = it->second.get();
    bus->InterfaceReference = kshim::wdf::Reference;
    bus->InterfaceDereference = kshim::wdf::Dereference;
    bus->GetBusData = kshim::wdf::GetBusData;
    bus->SetBusData = kshim::wdf::SetBusData;
    // Counted directly because the lock is already held; calling Reference here would lock the
    // same mutex a second time.
    ++it->second->references;
    return STATUS_SUCCESS;
}
