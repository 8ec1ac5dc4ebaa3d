// The world file: a TOML description of the peers on the air (docs/world.md). Read with toml++; every
// key is checked (an unknown key is an error, so a typing mistake does not pass silently) and every
// access point is validated (air/access_point.h, ValidateApConfig).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "air/medium.h"
#include "air/p2p_device.h"
#include "air/replay.h"

namespace sim::air {

// One of our own devices on the air ([[device]]): a simulated chip that our driver runs under a
// stand-in OS of its own. Scenarios and tests name it by its id.
// A device's own absences as a group owner (`[device.absence]`, fw/absence): `duration_us` every
// `interval_us`, the first `offset_us` after the group owner's first beacon.
struct DeviceAbsence {
    uint32_t durationUs = 0;
    uint32_t intervalUs = 0;
    uint32_t offsetUs = 0;
};

struct DeviceConfig {
    std::string id;                         // "laptop", "phone": unique in the world
    uint16_t chip = 0x3602;                 // the chip's PCI device id (its generation)
    Mac address{};                          // the chip's own address; default 02:0d:00:00:00:<n> (n-th device)
    int8_t signalDbm = kDeviceToDeviceDbm;  // how strongly the other devices hear it (and it them)
    std::optional<DeviceAbsence> absence;   // none: the chip is never away on its own
};

struct WorldConfig {
    std::string name;
    std::vector<ApConfig> accessPoints;
    std::vector<ReplayFrame> frames;  // raw frames on the air ([[frame]])
    std::vector<P2pDeviceConfig> p2pDevices;  // Wi-Fi Direct devices ([[p2p_device]])
    std::vector<DeviceConfig> devices;          // our own devices ([[device]])
};

// None, with the reason (and the line where toml++ knows it), when the text is not a usable world.
std::optional<WorldConfig> ParseWorld(const std::string& text, std::string* error);
// The longest world file read; a longer one (or an endless one, a device) is refused.
constexpr size_t kMaxWorldFileBytes = size_t{16} << 20;
// The file read whole and parsed; a read error, a longer file or a fault of the text is refused with
// one line that names the file (and the line of the fault).
std::optional<WorldConfig> LoadWorldFile(const std::string& path, std::string* error);

// The built-in world, as a world file.
const char* BuiltInWorldText();
// The roam world, as a world file: one open network ("Campus") of two HE access points on 5 GHz,
// "hall" on channel 36 at -45 dBm and "lab" on channel 44 at -62 dBm, 80 MHz each.
const char* RoamWorldText();

}  // namespace sim::air
