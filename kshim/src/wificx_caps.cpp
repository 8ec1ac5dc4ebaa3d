// Capability records reported to the Wi-Fi class extension, kept for the harness.
#include <map>
#include <mutex>

#include "internal.h"
#include "kshim/host/wifi_caps.h"
#include "kshim/wificx_caps.h"
#include "wdf_internal.h"

namespace {

// Guards g_reported. The setters take it only after Enter has returned, so handle checks and fault
// injection run without it.
std::mutex g_capsLock;
std::map<WDFDEVICE, kshim::host::WifiCapabilitiesRecord> g_reported;  // guarded by g_lock

// Copies a counted list into a vector of its own. A null list gives an empty vector even with a
// nonzero count, so a count without a list is never followed into memory.
template <class T>
std::vector<T> CopyList(const T* list, ULONG64 count)
{
    return list != nullptr && count != 0 ? std::vector<T>(list, list + count) : std::vector<T>{};
}

// The common part of every setter: the device, the caller's level, the record and the fault point.
bool Enter(WDFDEVICE device, const void* record, const char* kind, const char* call, NTSTATUS* status)
{
    kshim::wdf::RequirePassive(call);
    // The handle is looked up before the record pointer is tested, so a bad handle is noticed even
    // when the record is null as well.
    if (kshim::wdf::Lookup<kshim::wdf::FxDevice>(device, call) == nullptr || record == nullptr) {
        *status = STATUS_INVALID_PARAMETER;
        return false;
    }
    // The kind goes to the fault point as its detail, which lets a test tell the five setters
    // apart; on a hit FaultCheck supplies the status that the setter returns.
    if (kshim::FaultCheck("wifi.setcapabilities", kind, status)) {
        return false;
    }
    *status = STATUS_SUCCESS;
    return true;
}

}  // namespace

NTSTATUS WifiDeviceSetDeviceCapabilities(WDFDEVICE Device, const WIFI_DEVICE_CAPABILITIES* Capabilities)
{
    NTSTATUS status;
    if (!Enter(Device, Capabilities, "device", "WifiDeviceSetDeviceCapabilities", &status)) {
        return status;
    }
    std::lock_guard<std::mutex> guard(g_capsLock);
    // The first report for a device creates its record. Later setters fill in their own parts of
    // the same record, so they may come in any order.
    auto& r = g_reported[Device];
    r.device = *Capabilities;
    // One entry is added for each successful call, repeats included: device, band, band leaves
    // three entries. Calls that Enter turned away leave none.
    r.order.push_back("device");
    return STATUS_SUCCESS;
}

NTSTATUS WifiDeviceSetStationCapabilities(WDFDEVICE Device, const WIFI_STATION_CAPABILITIES* Capabilities)
{
    NTSTATUS status;
    if (!Enter(Device, Capabilities, "station", "WifiDeviceSetStationCapabilities", &status)) {
        return status;
    }
    std::lock_guard<std::mutex> guard(g_capsLock);
    auto& r = g_reported[Device];
    // This copies the structure with its list pointers, which still refer to the driver's memory.
    // The lists are therefore copied into vectors below, and a reader should use those once the
    // call has returned.
    r.station = *Capabilities;
    r.unicast = CopyList(Capabilities->UnicastAlgorithmsList, Capabilities->NumSupportedUnicastAlgorithms);
    r.multicastData = CopyList(Capabilities->MulticastDataAlgorithmsList, Capabilities->NumSupportedMulticastDataAlgorithms);
    r.multicastMgmt = CopyList(Capabilities->MulticastMgmtAlgorithmsList, Capabilities->NumSupportedMulticastMgmtAlgorithms);
    r.order.push_back("station");
    return STATUS_SUCCESS;
}

NTSTATUS WifiDeviceSetBandCapabilities(WDFDEVICE Device, const WIFI_BAND_CAPABILITIES* Capabilities)
{
    NTSTATUS status;
    if (!Enter(Device, Capabilities, "band", "WifiDeviceSetBandCapabilities", &status)) {
        return status;
    }
    std::lock_guard<std::mutex> guard(g_capsLock);
    auto& r = g_reported[Device];
    r.band = *Capabilities;
    // This list is built up by push_back, so it has to be emptied first; without that a second
    // report would append its bands to the old ones instead of replacing them.
    r.bands.clear();
    // The loop runs over a temporary copy, which lives until the loop ends. CopyList also turns a
    // missing list into zero rounds. The lists nested in each band are copied as well, because
    // info holds only pointers to them.
    for (const WIFI_BAND_INFO& info : CopyList(Capabilities->BandInfoList, Capabilities->NumBands)) {
        kshim::host::WifiBandRecord band;
        band.info = info;
        for (ULONG t : CopyList(info.ValidPhyTypeList, info.NumValidPhyTypes)) {
            band.phyTypes.push_back(t);
        }
        band.channels = CopyList(info.ValidChannelTypes, info.NumValidChannelTypes);
        for (ULONG w : CopyList(info.ChannelWidthList, info.NumChannelWidths)) {
            band.widths.push_back(w);
        }
        r.bands.push_back(std::move(band));
    }
    r.order.push_back("band");
    return STATUS_SUCCESS;
}

NTSTATUS WifiDeviceSetPhyCapabilities(WDFDEVICE Device, const WIFI_PHY_CAPABILITIES* Capabilities)
{
    NTSTATUS status;
    if (!Enter(Device, Capabilities, "phy", "WifiDeviceSetPhyCapabilities", &status)) {
        return status;
    }
    std::lock_guard<std::mutex> guard(g_capsLock);
    auto& r = g_reported[Device];
    r.phy = *Capabilities;
    // Assigning the vector replaces the list of an earlier report, so nothing needs clearing
    // first.
    r.phys = CopyList(Capabilities->PhyInfoList, Capabilities->NumPhyTypes);
    r.order.push_back("phy");
    return STATUS_SUCCESS;
}

NTSTATUS WifiDeviceSetWiFiDirectCapabilities(WDFDEVICE Device, const WIFI_WIFI_DIRECT_CAPABILITIES* Capabilities)
{
    NTSTATUS status;
    if (!Enter(Device, Capabilities, "wifidirect", "WifiDeviceSetWiFiDirectCapabilities", &status)) {
        return status;
    }
    std::lock_guard<std::mutex> guard(g_capsLock);
    auto& r = g_reported[Device];
    r.wifiDirect = *Capabilities;
    r.wfdUnicast = CopyList(Capabilities->UnicastAlgorithmsList, Capabilities->NumUnicastAlgorithms);
    r.wfdMulticast = CopyList(Capabilities->MulticastAlgorithmsList, Capabilities->NumMulticastAlgorithms);
    r.wfdInterfaceAddresses.clear();
    // The addresses do not go through CopyList, so the null test is made here; the count alone
    // does not prove that a list exists. Each address becomes an array of WIFI_MAC_ADDRESS_LENGTH
    // bytes that the record owns.
    if (Capabilities->InterfaceAddressList != nullptr) {
        for (ULONG i = 0; i < Capabilities->InterfaceAddressCount; ++i) {
            std::array<uint8_t, WIFI_MAC_ADDRESS_LENGTH> a{};
            std::memcpy(a.data(), Capabilities->InterfaceAddressList[i], a.size());
            r.wfdInterfaceAddresses.push_back(a);
        }
    }
    r.order.push_back("wifidirect");
    return STATUS_SUCCESS;
}

namespace kshim::host {

WifiCapabilitiesRecord WifiCapabilitiesOf(WDFDEVICE device)
{
    std::lock_guard<std::mutex> guard(g_capsLock);
    // Looking up with find keeps a mere question from creating a record. A device that reported
    // nothing gives a default record, and the result is a copy that later reports do not change.
    auto it = g_reported.find(device);
    return it != g_reported.end() ? it->second : WifiCapabilitiesRecord{};
}

void WifiClearCapabilities()
{
    std::lock_guard<std::mutex> guard(g_capsLock);
    g_reported.clear();
}

}  // namespace kshim::host
