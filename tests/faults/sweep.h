// Faults swept over whole scenarios: one run per fault, each run a fresh load of the driver with its
// devices on simulated chips and a simulated world, the OS's requests of the scenario, the removal of
// every device and the unload. The fault of a run is one of:
//   - allocation N: the N-th pool allocation of the run (any tag) is refused, with every retry of it;
//   - lost answer N: the firmware carries out the N-th command it takes off its command ring but its
//     answer never comes (the DMA-done report still does);
//   - removal N: the PCI function is gone as the chip is about to take its N-th command; the OS stops
//     waiting for what it asked of the device, and runs the surprise removal once the call under way
//     returned;
//   - allocations from N: the N-th pool allocation and every one after it are refused (a system out of
//     memory for good);
//   - answers from N: the firmware carries out its N-th command and every later one, and answers none
//     of them (a firmware that stopped answering for good).
// Every run must end with every OS request answered (each task completed, every call returned), and
// the removal and the unload must find every pool block, common buffer, register mapping, file handle,
// system thread and framework object given back; AddressSanitizer aborts the program on a use after a
// free, so the run under way is printed first. The N of the runs come from a run without a fault
// (its allocations and commands, with a margin for the periodic work whose count varies).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "air/world.h"
#include "chip/chip.h"
#include "fw/ram.h"
#include "kshim/host/os.h"
#include "kshim/host/poll_round.h"
#include "kshim/host/softap.h"
#include "kshim/host/wifi_direct.h"
#include "kshim/host/wifi_service.h"

namespace faults {

enum class Kind { Allocation, LostAnswer, Removal, AllocationsFrom, AnswersFrom };
const char* KindName(Kind kind);

// One of our devices in a run: its chip, firmware, the OS's device and Wi-Fi service.
struct Node {
    uint16_t chip = 0;
    std::unique_ptr<sim::chip::Chip> hw;
    std::unique_ptr<sim::fw::ChipFirmware> fw;
    kshim::host::OsDevice* device = nullptr;
    std::unique_ptr<kshim::host::WifiService> wifi;
};

// What a run counted, at the end of BringUp and at Finish: allocations and commands, and what each
// allocation of the run asked for ("tag/size").
struct RunCounts {
    unsigned bringUpAllocations = 0;
    unsigned bringUpCommands = 0;
    unsigned commands = 0;
    // Listed for a run armed without a fault (the counting run the plan is made from): a bring-up makes
    // tens of thousands of allocations, and a run with a fault never reads them.
    std::vector<std::string> requests;
    // With one device: what the firmware noted of each command, in the order of their numbers.
    std::vector<std::string> commandNotes;
};

// One run: the driver loaded, the world and the devices it names (or one device of `chip` in it), the
// fault armed by the caller. Each step returns false where the scenario cannot go on (a fault's
// effect); `stoppedAt` names the step.
class Rig {
public:
    Rig(const std::string& root, const std::string& worldText, const std::vector<uint16_t>& chips);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Arms the run's fault (before the first device is added).
    void Arm(Kind kind, unsigned n);
    // Takes the fault away (a persistent one ends): what follows runs without it.
    void Disarm();
    // The fault fired (the allocation was refused, the answer lost, the function taken away).
    bool Fired() const;
    // Requests of the run so far: pool allocations and firmware commands (for a run without a fault).
    unsigned Allocations() const;
    unsigned Commands() const;

    // Adds and starts every device, with its station port and the OS's Wi-Fi service on it.
    bool BringUp();
    Node& At(size_t i) { return nodes_[i]; }
    sim::air::World& World() { return *world_; }
    kshim::host::Os& Os() { return os_; }
    kshim::host::PollRound& Round() { return round_; }
    // A task of the OS that must complete: false when it was refused or failed; a completion that
    // never comes is a finding.
    bool Task(Node& n, NTSTATUS taken, uint16_t taskId, const char* what);
    bool Step(bool ok, const char* what);
    // Any function gone: the scenario stops where it is.
    bool AnyGone() const;
    // Waits, with every OS service polled, until `done` holds or a function is gone, for at most `ms`
    // of the stand-in's clock (a wait for what a fault stopped costs no host time on the automatic
    // clock); true when a function is gone or `done` held.
    bool Wait(const std::function<bool()>& done, int64_t ms);

    // Removes every device (surprise removal first for a gone one still running) and unloads the
    // driver; the findings of the run (empty: clean).
    std::vector<std::string> Finish();

    std::string stoppedAt;
    std::vector<std::string> findings;
    RunCounts counts;
    std::unique_ptr<kshim::host::SoftApService> hotspot;
    // The OS's Wi-Fi Direct services of the devices (a scenario that uses them).
    std::vector<std::unique_ptr<kshim::host::WifiDirectService>> direct;

private:
    bool BringUpDevices();

    kshim::host::Os os_;
    std::unique_ptr<sim::air::World> world_;
    std::vector<Node> nodes_;
    kshim::host::PollRound round_;
    Kind kind_ = Kind::Allocation;
    bool armed_ = false;
    bool allocationFired_ = false;
    unsigned target_ = 0;
    bool counting_ = false;
    std::shared_ptr<unsigned> commands_ = std::make_shared<unsigned>(0);
    std::shared_ptr<bool> hit_ = std::make_shared<bool>(false);
    unsigned allocationsAtLoad_ = 0;
    bool finished_ = false;
};

// A scenario: what the OS does with the devices of its world.
struct Scenario {
    const char* name;
    std::string world;            // the world file's text
    std::vector<uint16_t> chips;  // one device per chip
    std::function<bool(Rig&)> run;
    // After a run whose fault fired and left the devices there, the OS connects again with the fault
    // taken away: a failure the driver reported as a success must not leave the port unable to
    // connect. None: the scenario has no connection to make again.
    std::function<bool(Rig&)> again;
};

}  // namespace faults
