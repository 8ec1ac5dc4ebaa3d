// Wake and power offload of NetAdapterCx and WiFiCx: the declarations of a net adapter, the wake
// sources and offloads the harness arms on a device (handed to the driver as list snapshots) and the
// wake reasons the driver reports.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal.h"
#include "kshim/host/wake.h"
#include "kshim/netadapter_wake.h"
#include "kshim/wificx_wake.h"
#include "wdf_internal.h"

namespace kshim::wdf {

// Deriving from the opaque handle struct lets a pointer to this object serve directly as a
// NETWAKESOURCE. The getters undo that with a static_cast, so a handle passed to them must have
// come from NetWakeSourceListGetElement.
struct WakeSourceObject : NETWAKESOURCE__ {
    kshim::host::WakeSource source;
};
// Same scheme for NETPOWEROFFLOAD. One object covers both ARP and NS offloads; the type field
// inside the offload says which parameter getter applies, and those getters do not check it
// themselves.
struct PowerOffloadObject : NETPOWEROFFLOAD__ {
    kshim::host::PowerOffload offload;
};
// Same scheme for WIFIPOWEROFFLOAD. RSN rekey is the one Wi-Fi offload kind modelled here, so
// there is no type field to consult.
struct RekeyObject : WIFIPOWEROFFLOAD__ {
    kshim::host::RsnRekeyOffload offload;
};

// A snapshot set: the lists hand out elements of one generation, kept alive while the device holds it.
struct DeviceWake {
    // Each element sits in its own heap allocation, so a handle keeps its address when the vector
    // grows. The three vectors are independent: replacing one leaves the other two as they were.
    std::vector<std::unique_ptr<WakeSourceObject>> sources;
    std::vector<std::unique_ptr<PowerOffloadObject>> offloads;
    std::vector<std::unique_ptr<RekeyObject>> rekeys;
};

// What the driver said about one adapter: the capabilities it declared and the wake reasons it
// reported. Reports are kept in arrival order and nothing here removes them, so WakeReportsOf
// returns the whole history each time.
struct AdapterWake {
    kshim::host::WakeCapabilityRecord caps;
    std::vector<kshim::host::WakeReport> reports;
};

namespace {

// One lock shared by the wake records of all devices and adapters. Each function here that takes
// it resolves its handle with Lookup first and locks afterwards; keep that order. The mutex is not
// recursive, so code running under it must not call another function that takes it.
std::mutex g_wakeLock;

// Creates the record on first use, so a device that was never armed simply shows empty lists. The
// caller must hold g_wakeLock, or two threads could each create a record and one would be lost.
DeviceWake& DeviceWakeLocked(FxDevice& device)
{
    if (!device.wake) {
        device.wake = std::make_shared<DeviceWake>();
    }
    return *device.wake;
}

// Adapter counterpart of DeviceWakeLocked, with the same need for g_wakeLock. An adapter that
// declared nothing gets a default record instead of a null one, so readers need no separate check.
AdapterWake& AdapterWakeLocked(FxNetAdapter& adapter)
{
    if (!adapter.wake) {
        adapter.wake = std::make_shared<AdapterWake>();
    }
    return *adapter.wake;
}

// Common path of the capability setters: check the IRQL, resolve the adapter, then run fn on its
// record under the lock. If the handle does not resolve, fn is not run and nothing is recorded.
template <class Fn>
void DeclareWake(NETADAPTER handle, const char* call, Fn fn)
{
    RequirePassive(call);
    auto* adapter = Lookup<FxNetAdapter>(handle, call);
    if (adapter == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_wakeLock);
    fn(AdapterWakeLocked(*adapter));
}

// Stores a declaration and marks it present. A null pointer changes nothing, so an earlier
// declaration survives it, while a second non-null call overwrites the first.
template <class T>
void CopyCaps(const T* from, bool* has, T* to)
{
    if (from != nullptr) {
        *to = *from;
        *has = true;
    }
}

// The device's list as a snapshot: the list record carries the device's wake record.
template <class List>
DeviceWake* WakeSnapshot(WDFDEVICE device, List* list, const char* call)
{
    // The three list getters share this helper because their list records have the same Reserved
    // slots. Each list ends up pointing at the same DeviceWake, and the count and element
    // functions choose the vector.
    if (list == nullptr) {
        return nullptr;
    }
    // Cleared before the lookup, so a failed lookup leaves a list that ListWake reads as null: its
    // count is 0 and its elements are null, instead of following whatever the caller's memory
    // held.
    list->Reserved[0] = nullptr;
    list->Reserved[1] = nullptr;
    auto* fx = Lookup<FxDevice>(device, call);
    if (fx == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_wakeLock);
    DeviceWake* wake = &DeviceWakeLocked(*fx);
    // This is a plain pointer and takes no reference. The record stays owned by the device's
    // shared pointer, so the list must not be used after the device is gone.
    list->Reserved[0] = wake;
    return wake;
}

// Null for a null list and for one whose lookup failed, which the count and element functions
// treat as an empty list. The list must have been through WakeSnapshot first, since the slot is
// trusted as it stands.
template <class List>
DeviceWake* ListWake(const List* list)
{
    return list != nullptr ? static_cast<DeviceWake*>(list->Reserved[0]) : nullptr;
}

void CopyLinkLayer(const std::vector<uint8_t>& from, NET_ADAPTER_LINK_LAYER_ADDRESS* to)
{
    // An address longer than the fixed array is cut to fit, so the copy cannot run past Address. A
    // 6-byte MAC address gives Length 6, and the bytes after it are left untouched.
    const size_t n = std::min<size_t>(from.size(), NET_ADAPTER_LINK_LAYER_ADDRESS_MAXIMUM_LENGTH);
    to->Length = static_cast<USHORT>(n);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) {
        std::memcpy(to->Address, from.data(), n);
    }
}

// Last step of the three report functions: appends a copy of the report to the adapter's record.
// With an unresolved adapter the report is dropped.
void WakeReport(NETADAPTER handle, const char* call, const kshim::host::WakeReport& report)
{
    auto* adapter = Lookup<FxNetAdapter>(handle, call);
    if (adapter == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_wakeLock);
    AdapterWakeLocked(*adapter).reports.push_back(report);
}

}  // namespace
}  // namespace kshim::wdf

using namespace kshim::wdf;

// ---- capabilities ---------------------------------------------------------------------------------------
VOID NetAdapterWakeSetBitmapCapabilities(NETADAPTER Adapter, const NET_ADAPTER_WAKE_BITMAP_CAPABILITIES* Capabilities)
{
    // The lambda captures Capabilities by reference, which is sound because DeclareWake runs it
    // before returning and does not store it. The setters below differ just in the flag and field
    // they name, and the two must belong together.
    DeclareWake(Adapter, "NetAdapterWakeSetBitmapCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasBitmap, &w.caps.bitmap); });
}

VOID NetAdapterWakeSetMediaChangeCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_WAKE_MEDIA_CHANGE_CAPABILITIES* Capabilities)
{
    DeclareWake(Adapter, "NetAdapterWakeSetMediaChangeCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasMediaChange, &w.caps.mediaChange); });
}

VOID NetAdapterWakeSetEapolPacketCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_WAKE_EAPOL_PACKET_CAPABILITIES* Capabilities)
{
    DeclareWake(Adapter, "NetAdapterWakeSetEapolPacketCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasEapol, &w.caps.eapol); });
}

VOID NetAdapterPowerOffloadSetArpCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_POWER_OFFLOAD_ARP_CAPABILITIES* Capabilities)
{
    DeclareWake(Adapter, "NetAdapterPowerOffloadSetArpCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasArp, &w.caps.arp); });
}

VOID NetAdapterPowerOffloadSetNSCapabilities(NETADAPTER Adapter,
                                             const NET_ADAPTER_POWER_OFFLOAD_NS_CAPABILITIES* Capabilities)
{
    DeclareWake(Adapter, "NetAdapterPowerOffloadSetNSCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasNs, &w.caps.ns); });
}

VOID WifiAdapterSetWakeCapabilities(NETADAPTER Adapter, const WIFI_ADAPTER_WAKE_CAPABILITIES* Capabilities)
{
    DeclareWake(Adapter, "WifiAdapterSetWakeCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasWifiWake, &w.caps.wifiWake); });
}

VOID WifiAdapterPowerOffloadSetRsnRekeyCapabilities(NETADAPTER Adapter,
                                                    const WIFI_ADAPTER_POWER_OFFLOAD_RSN_REKEY_CAPABILITIES* Capabilities)
{
    DeclareWake(Adapter, "WifiAdapterPowerOffloadSetRsnRekeyCapabilities",
                [&](AdapterWake& w) { CopyCaps(Capabilities, &w.caps.hasRsnRekey, &w.caps.rsnRekey); });
}

// ---- wake sources -------------------------------------------------------------------------------------------
VOID NetDeviceGetWakeSourceList(WDFDEVICE Device, NET_WAKE_SOURCE_LIST* List)
{
    (void)WakeSnapshot(Device, List, "NetDeviceGetWakeSourceList");
}

// Counts from the device's record at the time of the call, not from a number stored in the list.
SIZE_T NetWakeSourceListGetCount(const NET_WAKE_SOURCE_LIST* List)
{
    DeviceWake* w = ListWake(List);
    return w != nullptr ? w->sources.size() : 0;
}

// An index at or past the end gives null without a violation, so a loop may stop at the first
// null. With two sources, indexes 0 and 1 give handles and 2 gives null. The handle is borrowed;
// the device's record owns it.
NETWAKESOURCE NetWakeSourceListGetElement(const NET_WAKE_SOURCE_LIST* List, SIZE_T Index)
{
    DeviceWake* w = ListWake(List);
    return w != nullptr && Index < w->sources.size() ? w->sources[Index].get() : nullptr;
}

NET_WAKE_SOURCE_TYPE NetWakeSourceGetType(NETWAKESOURCE WakeSource)
{
    // The function must return some enum value, so after the violation it falls back to the magic
    // packet type. A caller cannot tell that from a real magic packet source by the result alone.
    if (WakeSource == nullptr) {
        KshimViolation("NetWakeSourceGetType without a wake source", nullptr);
        return NetWakeSourceTypeMagicPacket;
    }
    return static_cast<WakeSourceObject*>(WakeSource)->source.type;
}

// Hands out pointers into the source's own pattern and mask instead of copies. They stay usable
// only as long as the source object does, so a driver that needs the bytes later must copy them.
VOID NetWakeSourceGetBitmapParameters(NETWAKESOURCE WakeSource, NET_WAKE_SOURCE_BITMAP_PARAMETERS* Parameters)
{
    if (WakeSource == nullptr || Parameters == nullptr) {
        KshimViolation("NetWakeSourceGetBitmapParameters without a source or parameters", nullptr);
        return;
    }
    const kshim::host::WakeSource& s = static_cast<WakeSourceObject*>(WakeSource)->source;
    Parameters->Id = s.id;
    // An empty pattern is given as a null pointer with size 0, because data() on an empty vector
    // need not be null. The mask below follows the same rule.
    Parameters->Pattern = s.pattern.empty() ? nullptr : s.pattern.data();
    Parameters->PatternSize = s.pattern.size();
    Parameters->Mask = s.mask.empty() ? nullptr : s.mask.data();
    Parameters->MaskSize = s.mask.size();
}

VOID NetWakeSourceGetMediaChangeParameters(NETWAKESOURCE WakeSource, NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS* Parameters)
{
    if (WakeSource == nullptr || Parameters == nullptr) {
        KshimViolation("NetWakeSourceGetMediaChangeParameters without a source or parameters", nullptr);
        return;
    }
    const kshim::host::WakeSource& s = static_cast<WakeSourceObject*>(WakeSource)->source;
    // Turns the C++ bool into the BOOLEAN values that the driver interface expects.
    Parameters->MediaConnect = s.mediaConnect ? TRUE : FALSE;
    Parameters->MediaDisconnect = s.mediaDisconnect ? TRUE : FALSE;
}

// ---- power offloads -----------------------------------------------------------------------------------------
VOID NetDeviceGetPowerOffloadList(WDFDEVICE Device, NET_POWER_OFFLOAD_LIST* List)
{
    (void)WakeSnapshot(Device, List, "NetDeviceGetPowerOffloadList");
}

// Counts ARP and NS offloads together, since they share one vector; the caller sorts them by
// NetPowerOffloadGetType.
SIZE_T NetPowerOffloadListGetCount(const NET_POWER_OFFLOAD_LIST* List)
{
    DeviceWake* w = ListWake(List);
    return w != nullptr ? w->offloads.size() : 0;
}

NETPOWEROFFLOAD NetPowerOffloadListGetElement(const NET_POWER_OFFLOAD_LIST* List, SIZE_T Index)
{
    DeviceWake* w = ListWake(List);
    return w != nullptr && Index < w->offloads.size() ? w->offloads[Index].get() : nullptr;
}

NET_POWER_OFFLOAD_TYPE NetPowerOffloadGetType(NETPOWEROFFLOAD Offload)
{
    // As with wake sources, a null handle is reported and a fixed type returned, here ARP.
    if (Offload == nullptr) {
        KshimViolation("NetPowerOffloadGetType without an offload", nullptr);
        return NetPowerOffloadTypeArp;
    }
    return static_cast<PowerOffloadObject*>(Offload)->offload.type;
}

VOID NetPowerOffloadGetArpParameters(NETPOWEROFFLOAD Offload, NET_POWER_OFFLOAD_ARP_PARAMETERS* Parameters)
{
    if (Offload == nullptr || Parameters == nullptr) {
        KshimViolation("NetPowerOffloadGetArpParameters without an offload or parameters", nullptr);
        return;
    }
    const kshim::host::PowerOffload& o = static_cast<PowerOffloadObject*>(Offload)->offload;
    Parameters->Id = o.id;
    // IPv4 addresses are copied as 4 raw bytes in stored order, with no byte swapping. Unlike the
    // bitmap parameters, these are copies and do not depend on the offload's lifetime.
    std::memcpy(Parameters->RemoteIPv4Address, o.remoteIPv4.data(), 4);
    std::memcpy(Parameters->HostIPv4Address, o.hostIPv4.data(), 4);
    CopyLinkLayer(o.linkLayerAddress, &Parameters->LinkLayerAddress);
}

VOID NetPowerOffloadGetNSParameters(NETPOWEROFFLOAD Offload, NET_POWER_OFFLOAD_NS_PARAMETERS* Parameters)
{
    if (Offload == nullptr || Parameters == nullptr) {
        KshimViolation("NetPowerOffloadGetNSParameters without an offload or parameters", nullptr);
        return;
    }
    const kshim::host::PowerOffload& o = static_cast<PowerOffloadObject*>(Offload)->offload;
    Parameters->Id = o.id;
    std::memcpy(Parameters->RemoteIPv6Address, o.remoteIPv6.data(), 16);
    std::memcpy(Parameters->SolicitedNodeIPv6Address, o.solicitedNodeIPv6.data(), 16);
    // Both target slots are copied, 16 bytes each, whether or not the harness filled the second
    // one.
    std::memcpy(Parameters->TargetIPv6Addresses[0], o.targetIPv6[0].data(), 16);
    std::memcpy(Parameters->TargetIPv6Addresses[1], o.targetIPv6[1].data(), 16);
    CopyLinkLayer(o.linkLayerAddress, &Parameters->LinkLayerAddress);
}

VOID WifiDeviceGetPowerOffloadList(WDFDEVICE Device, WIFI_POWER_OFFLOAD_LIST* List)
{
    (void)WakeSnapshot(Device, List, "WifiDeviceGetPowerOffloadList");
}

SIZE_T WifiPowerOffloadListGetCount(const WIFI_POWER_OFFLOAD_LIST* List)
{
    DeviceWake* w = ListWake(List);
    return w != nullptr ? w->rekeys.size() : 0;
}

WIFIPOWEROFFLOAD WifiPowerOffloadListGetElement(const WIFI_POWER_OFFLOAD_LIST* List, SIZE_T Index)
{
    DeviceWake* w = ListWake(List);
    return w != nullptr && Index < w->rekeys.size() ? w->rekeys[Index].get() : nullptr;
}

// The type is fixed, so the handle is checked only to report misuse; a null handle still gets the
// same answer.
WIFI_POWER_OFFLOAD_TYPE WifiPowerOffloadGetType(WIFIPOWEROFFLOAD Offload)
{
    if (Offload == nullptr) {
        KshimViolation("WifiPowerOffloadGetType without an offload", nullptr);
    }
    return WifiPowerOffloadTypeRsnRekey;
}

VOID WifiPowerOffloadGetRsnRekeyParameters(WIFIPOWEROFFLOAD Offload, WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS* Parameters)
{
    if (Offload == nullptr || Parameters == nullptr) {
        KshimViolation("WifiPowerOffloadGetRsnRekeyParameters without an offload or parameters", nullptr);
        return;
    }
    const kshim::host::RsnRekeyOffload& o = static_cast<RekeyObject*>(Offload)->offload;
    Parameters->Id = o.id;
    Parameters->ReplayCounter = o.replayCounter;
    // Key lengths are capped at the size of the fixed arrays, and the capped length then drives
    // the copy. A key one byte over the maximum loses its last byte, and the reported length
    // matches what was copied.
    Parameters->KckLength = static_cast<ULONG>(std::min<size_t>(o.kck.size(), WIFI_REKEY_KEY_MAXIMUM_LENGTH));
    Parameters->KekLength = static_cast<ULONG>(std::min<size_t>(o.kek.size(), WIFI_REKEY_KEY_MAXIMUM_LENGTH));
    // Skips the copy for an absent key, whose data pointer may be null. The Kck array then keeps
    // its earlier contents, so KckLength decides how much of it is meaningful.
    if (Parameters->KckLength != 0) {
        std::memcpy(Parameters->Kck, o.kck.data(), Parameters->KckLength);
    }
    if (Parameters->KekLength != 0) {
        std::memcpy(Parameters->Kek, o.kek.data(), Parameters->KekLength);
    }
}

// ---- reports ------------------------------------------------------------------------------------------------
VOID NetAdapterReportWakeReasonPacket(NETADAPTER Adapter, const NET_ADAPTER_WAKE_REASON_PACKET* Reason)
{
    if (Reason == nullptr) {
        KshimViolation("NetAdapterReportWakeReasonPacket without a reason", nullptr);
        return;
    }
    kshim::host::WakeReport report;
    report.kind = kshim::host::WakeReport::Kind::Packet;
    report.patternId = Reason->PatternId;
    // Recorded as the driver gave it and not compared with the captured bytes. A driver may report
    // 1500 here and supply a buffer of 128, and both numbers reach the harness.
    report.originalPacketSize = Reason->OriginalPacketSize;
    size_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(WdfMemoryGetBuffer(Reason->WakePacket, &size));
    // The bytes are copied, so the report stays valid after the driver frees its memory object.
    // With no buffer, the packet stays empty and the report is still recorded.
    if (bytes != nullptr) {
        report.packet.assign(bytes, bytes + size);
    }
    WakeReport(Adapter, "NetAdapterReportWakeReasonPacket", report);
}

VOID NetAdapterReportWakeReasonMediaChange(NETADAPTER Adapter, NET_IF_MEDIA_CONNECT_STATE Reason)
{
    kshim::host::WakeReport report;
    report.kind = kshim::host::WakeReport::Kind::MediaChange;
    report.mediaState = Reason;
    WakeReport(Adapter, "NetAdapterReportWakeReasonMediaChange", report);
}

VOID WifiAdapterReportWakeReason(NETADAPTER Adapter, WIFI_ADAPTER_WAKE_REASON_TYPE Reason)
{
    kshim::host::WakeReport report;
    report.kind = kshim::host::WakeReport::Kind::Wifi;
    report.wifiReason = Reason;
    WakeReport(Adapter, "WifiAdapterReportWakeReason", report);
}

// ---- the harness's side -------------------------------------------------------------------------------------
namespace kshim::host {

namespace {
// Harness counterpart of DeclareWake for devices: resolves the handle, then runs fn on the record
// under the lock. There is no IRQL check on this path.
template <class Fn>
void WithDevice(WDFDEVICE device, const char* call, Fn fn)
{
    auto* fx = Lookup<FxDevice>(device, call);
    if (fx == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_wakeLock);
    fn(DeviceWakeLocked(*fx));
}
}  // namespace

// Replaces the whole set instead of adding to it, so an empty vector disarms every source. Each
// source is copied, and the caller's vector is not needed afterwards. The two setters below work
// the same way on their own vectors.
void SetWakeSources(WDFDEVICE device, const std::vector<WakeSource>& sources)
{
    WithDevice(device, "SetWakeSources", [&](DeviceWake& w) {
        w.sources.clear();
        for (const WakeSource& s : sources) {
            auto o = std::make_unique<WakeSourceObject>();
            o->source = s;
            w.sources.push_back(std::move(o));
        }
    });
}

void SetPowerOffloads(WDFDEVICE device, const std::vector<PowerOffload>& offloads)
{
    WithDevice(device, "SetPowerOffloads", [&](DeviceWake& w) {
        w.offloads.clear();
        for (const PowerOffload& s : offloads) {
            auto o = std::make_unique<PowerOffloadObject>();
            o->offload = s;
            w.offloads.push_back(std::move(o));
        }
    });
}

void SetRsnRekeyOffloads(WDFDEVICE device, const std::vector<RsnRekeyOffload>& offloads)
{
    WithDevice(device, "SetRsnRekeyOffloads", [&](DeviceWake& w) {
        w.rekeys.clear();
        for (const RsnRekeyOffload& s : offloads) {
            auto o = std::make_unique<RekeyObject>();
            o->offload = s;
            w.rekeys.push_back(std::move(o));
        }
    });
}

// Returns false, with the record untouched, for an unresolved adapter or a null record. True does
// not mean that anything was declared; the has flags tell that.
bool DescribeWakeCapabilities(NETADAPTER adapter, WakeCapabilityRecord* record)
{
    auto* a = Lookup<FxNetAdapter>(adapter, "DescribeWakeCapabilities");
    if (a == nullptr || record == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_wakeLock);
    *record = AdapterWakeLocked(*a).caps;
    {
        // The magic packet capability lives on the adapter itself under its own lock, so it is
        // added after the copy, which would otherwise overwrite it. The order here is g_wakeLock
        // first, then declared; taking them the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> declared(a->declared);
        record->magicPacket = a->magicPacket;
    }
    return true;
}

std::vector<WakeReport> WakeReportsOf(NETADAPTER adapter)
{
    auto* a = Lookup<FxNetAdapter>(adapter, "WakeReportsOf");
    if (a == nullptr) {
        return {};
    }
    std::lock_guard<std::mutex> guard(g_wakeLock);
    // Returns a copy made under the lock, so the harness can walk it while the driver goes on
    // reporting.
    return AdapterWakeLocked(*a).reports;
}

}  // namespace kshim::host
