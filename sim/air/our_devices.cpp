// Several of our devices on one air (see our_devices.h).
#include "air/our_devices.h"

#include <set>

#include "chip/model.h"
#include "kshim/host/wifi.h"

namespace sim::air {

// Takes each configured device from a chip on the air to a running Wi-Fi service and back down
// again. The steps hand state on through the fields of OurDevice: Make fills the chip and
// firmware, Add needs the chip and sets the OS device, and Start needs that device and sets the
// service. Remove undoes this in the opposite order. OtherGeneration stands apart and maps a third
// generation chip to 0x3502 and any other to 0x3602.
uint16_t OtherGeneration(uint16_t deviceId)
{
    return sim::chip::ModelForDeviceId(deviceId).generation == sim::chip::Generation::Third ? 0x3502 : 0x3602;
}

std::vector<sim::fw::NamedImage> OurDevices::Make(World& world)
{
    std::vector<sim::fw::NamedImage> package;
    std::set<uint16_t> designs;
    devices_.reserve(devices_.size() + world.Devices().size());
    for (const DeviceConfig& c : world.Devices()) {
        OurDevice d;
        d.id = c.id;
        d.chip = c.chip;
        // The firmware refers to the chip, and the air is given the firmware by reference. Both
        // live on the heap, so moving the entry into the vector leaves those references valid.
        d.hw = std::make_unique<sim::chip::Chip>(c.chip);
        d.fw = std::make_unique<sim::fw::ChipFirmware>(*d.hw);
        const uint16_t design = sim::chip::ModelForDeviceId(c.chip).design;
        const std::vector<sim::fw::NamedImage> images = sim::fw::StandardImages(design);
        d.fw->Expect(images);
        if (designs.insert(design).second) {
            package.insert(package.end(), images.begin(), images.end());
        }
        (void)world.Attach(*d.fw, c.id);
        devices_.push_back(std::move(d));
    }
    return package;
}

NTSTATUS OurDevices::Add(kshim::host::Os& os, OurDevice& d)
{
    kshim::host::DeviceConfig config;
    config.name = d.id;
    config.pci = d.hw.get();
    d.device = os.AddDevice(config);
    return d.device->AddStatus();
}

NTSTATUS OurDevices::Start(kshim::host::Os& os, OurDevice& d, kshim::host::PollRound& round, std::string* failed)
{
    NTSTATUS status = os.Start(d.device);
    if (!NT_SUCCESS(status) || d.device->State() != kshim::host::DeviceState::Started) {
        *failed = "the device's start";
        // A start that reports success without reaching Started still counts as a failure.
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    status = os.CreateAdapter(d.device, 0, WIFI_ADAPTER_WLAN_STATION);
    if (!NT_SUCCESS(status)) {
        *failed = "the station port's creation";
        return status;
    }
    d.wifi = std::make_unique<kshim::host::WifiService>(os, d.device);
    status = d.wifi->SetOperationMode(kshim::host::kWdiOperationModeStation);
    if (!NT_SUCCESS(status) || !d.wifi->WaitTask(10000)) {
        *failed = "the station mode";
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    // The poll entry holds a bare pointer, so the round must not be polled once Remove has ended
    // the service.
    kshim::host::WifiService* wifi = d.wifi.get();
    round.Add([wifi] { wifi->Poll(); });
    return STATUS_SUCCESS;
}

kshim::host::OsDevice* OurDevices::Remove(kshim::host::Os& os, bool keepLast)
{
    for (OurDevice& d : devices_) {
        d.wifi.reset();
    }
    kshim::host::OsDevice* last = nullptr;
    for (OurDevice& d : devices_) {
        if (d.device != nullptr) {
            if (last != nullptr) {
                os.Remove(last);
            }
            // With devices A, B and C, B's turn removes A and C's turn removes B, leaving C.
            last = d.device;
            d.device = nullptr;
        }
    }
    if (last != nullptr && !keepLast) {
        os.Remove(last);
        last = nullptr;
    }
    return last;
}

OurDevice* OurDevices::Find(const std::string& id)
{
    for (OurDevice& d : devices_) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

}  // namespace sim::air
