// Several of our devices on one simulated air for the scenarios that run more than one (ap, p2p): the
// world of their [[device]] entries (sim/air/our_devices.h), one installed firmware package holding
// every chip's images, the driver loaded once with a device over each chip, and the OS services polled
// in turn while the scenario waits. Steps of every service are printed in time order with the
// device's id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "air/our_devices.h"
#include "air/world.h"
#include "kshim/host/os.h"
#include "kshim/host/poll_round.h"
#include "kshim/host/wifi_service.h"
#include "scenario.h"

namespace qzlsim {

using sim::air::OtherGeneration;
using sim::air::OurDevice;

// The chip of the other devices a scenario runs (its --peer option): the other generation's when the text
// is empty, else the PCI device id the text gives (PeerCheck has passed it).
uint16_t PeerChip(const std::string& text, uint16_t own);
// Why a chip cannot be one of our devices on the air, in words: the driver refuses its id (by design,
// with the reason, or as none of its devices), or the simulator builds no chip for it; empty when the
// driver runs it.
std::string ChipRefusal(uint16_t id);
// The check of a --peer option (CLI11): a PCI device id that ChipRefusal has nothing against.
std::string PeerCheck(const std::string& text);
// The check of a fleet scenario's --device (ScenarioInfo::check).
std::string CheckFleetDevice(const Run& run);

class Fleet {
public:
    explicit Fleet(const Run& run);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // The world of this text (its [[device]] entries are the devices), the package, the registry, the
    // driver and every device started; prints each step. False (explained) on a failure.
    bool Start(const std::string& worldText);
    // A value of every device's configuration, as the installation writes it; set before Start.
    void SetConfig(const std::string& name, uint32_t value) { configs_.emplace_back(name, value); }
    // Removes the devices and unloads the driver; true when everything was given back.
    bool Finish();

    sim::air::World& World() { return *world_; }
    kshim::host::Os& Os() { return os_; }
    OurDevice& Node(const std::string& id);
    std::vector<OurDevice>& Nodes() { return devices_.All(); }
    kshim::host::PollRound& Round() { return round_; }

    // A service whose steps are printed with this label (the device's own Wi-Fi service is added by
    // Start).
    void Follow(const std::string& label, std::function<const std::vector<kshim::host::ServiceStep>&()> steps);
    // Prints the steps of every followed service not printed yet, in time order; one task that two
    // services record (the OS's Wi-Fi service and its access-point service) is printed once.
    void PrintSteps();
    // "[  1.234 s]": the time since the fleet started, on the stand-in's clock, as the prefix of a line
    // the scenario prints next: the steps recorded before it are printed first, so that every line
    // comes out in time order.
    std::string Time();
    std::string At(int64_t t) const;

private:
    const Run& run_;
    int64_t epoch_ = 0;
    std::string root_;
    kshim::host::Os os_;
    std::unique_ptr<sim::air::World> world_;
    sim::air::OurDevices devices_;
    kshim::host::PollRound round_;
    struct Followed {
        std::string label;
        std::function<const std::vector<kshim::host::ServiceStep>&()> steps;
        size_t printed = 0;
    };
    std::vector<Followed> followed_;
    std::vector<std::pair<std::string, uint32_t>> configs_;
    bool loaded_ = false;
};

// "02:0d:00:00:00:01"
std::string MacString(const kshim::host::MacAddress& m);

}  // namespace qzlsim
