// What the rows of two devices share: their world, and the start of the Wi-Fi Direct rows (both
// devices' Wi-Fi Direct device ports, each with the OS's Wi-Fi Direct service and its advertisement;
// the second listens, and the first's OS has discovered it). Each step reports through the rig
// (Rig::Step) where it stopped.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "sweep.h"

namespace faults {

inline constexpr uint16_t kDirectDevicePort = 2;

// A world of two devices on the chips given, in that order.
inline std::string DevicesWorld(uint16_t first, uint16_t second)
{
    char text[160];
    std::snprintf(text, sizeof(text),
                  "name = \"hotspot\"\n[[device]]\nid = \"hotspot\"\nchip = 0x%04x\n[[device]]\nid = \"laptop\"\nchip = 0x%04x\n",
                  first, second);
    return text;
}

inline bool DiscoveredDirectPair(Rig& rig)
{
    if (!rig.BringUp()) {
        return false;
    }
    for (size_t i = 0; i < 2; ++i) {
        Node& n = rig.At(i);
        if (!rig.Step(NT_SUCCESS(rig.Os().CreateWifiDirectDevice(n.device, kDirectDevicePort)), "Wi-Fi Direct device") ||
            !rig.Task(n, n.wifi->SetOperationMode(0x8, kDirectDevicePort), kshim::host::kWdiTaskChangeOperationMode,
                      "device mode")) {
            return false;
        }
        const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
        if (!rig.Step(a != nullptr && a->PortList[kDirectDevicePort] != nullptr, "Wi-Fi Direct device port")) {
            return false;
        }
        kshim::host::MacAddress address{};
        std::memcpy(address.data(), a->PortList[kDirectDevicePort]->MacAddress, 6);
        rig.direct.push_back(
            std::make_unique<kshim::host::WifiDirectService>(rig.Os(), n.device, *n.wifi, address, kDirectDevicePort));
        kshim::host::WifiDirectService* d = rig.direct.back().get();
        rig.Round().Add([d] { d->Poll(); });
    }
    kshim::host::WifiDirectService& laptop = *rig.direct[0];
    kshim::host::WifiDirectService& phone = *rig.direct[1];
    if (!rig.Step(laptop.Advertise("Laptop", 1, 1) == STATUS_SUCCESS, "advertisement") ||
        !rig.Step(phone.Advertise("Phone", 10, 5) == STATUS_SUCCESS, "advertisement") ||
        !rig.Step(phone.Listen(true) == STATUS_SUCCESS, "listen")) {
        return false;
    }
    Node& first = rig.At(0);
    if (!rig.Step(laptop.StartDiscovery() == STATUS_SUCCESS, "discovery")) {
        return false;
    }
    const bool found = rig.Wait([&] { return first.wifi->FindBss(phone.DeviceAddress()) != nullptr; }, 20000) && !rig.AnyGone();
    (void)laptop.EndDiscovery();
    if (!rig.Wait([&] { return first.wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("the OS's discovery had no completion");
        return rig.Step(false, "discovery");
    }
    return rig.Step(found, "the peer discovered");
}

}  // namespace faults
