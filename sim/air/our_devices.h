// Several of our devices on one air, each a simulated chip run by the real driver under the OS's
// Wi-Fi service: the world file names them ([[device]]); each gets its chip and firmware and joins
// the air with its signal, then the OS adds it, starts it, makes its station port and runs a Wi-Fi
// service of its own in station mode. The tests of two devices and the testbed's scenarios of more
// than one device (ap, p2p) both stand on this; loading the driver and the report of a failure stay
// theirs.
//
//     sim::air::OurDevices devices;
//     auto package = devices.Make(*world);     // chips and firmware on the air; the images to install
//     sim::fw::WritePackage(package);
//     for (auto& d : devices.All()) devices.Add(os, d);  // the driver's device-add
//     for (auto& d : devices.All()) devices.Start(os, d, round, &step);
//     ...
//     devices.Remove(os);                      // the services first, then the OS's devices
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "air/world.h"
#include "chip/chip.h"
#include "fw/image_builder.h"
#include "fw/ram.h"
#include "kshim/host/os.h"
#include "kshim/host/poll_round.h"
#include "kshim/host/wifi_service.h"

namespace sim::air {

// One of our devices: its chip, firmware, the OS's device over the chip and the OS's Wi-Fi service.
struct OurDevice {
    std::string id;
    uint16_t chip = 0;
    std::unique_ptr<sim::chip::Chip> hw;
    std::unique_ptr<sim::fw::ChipFirmware> fw;
    kshim::host::OsDevice* device = nullptr;
    std::unique_ptr<kshim::host::WifiService> wifi;
};

// The chip of the other generation (the second and the third generation's usual chips pair up).
uint16_t OtherGeneration(uint16_t deviceId);

class OurDevices {
public:
    // A chip and its firmware for each device the world names, each expecting its chip's standard
    // images and attached to the air; returns the package to install (each design's images once).
    std::vector<sim::fw::NamedImage> Make(World& world);
    // The OS adds the device over its chip (the driver's device-add); its status.
    static NTSTATUS Add(kshim::host::Os& os, OurDevice& d);
    // The OS starts the device, makes its station port and sets its Wi-Fi service to station mode;
    // the service is polled in `round`. On a failure, the step that failed and its status.
    static NTSTATUS Start(kshim::host::Os& os, OurDevice& d, kshim::host::PollRound& round, std::string* failed);
    // The Wi-Fi services end; every OS device but the last is removed, and the last returned (for
    // the caller that unloads the driver with it), or removed too when `keepLast` is false.
    kshim::host::OsDevice* Remove(kshim::host::Os& os, bool keepLast);

    OurDevice* Find(const std::string& id);
    std::vector<OurDevice>& All() { return devices_; }

private:
    std::vector<OurDevice> devices_;
};

}  // namespace sim::air
