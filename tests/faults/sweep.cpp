/*
 * Builds a simulated rig of chips, firmware, radio world and host OS around the driver, injects
 * one chosen kind of fault, and tears it down while looking for leftovers. The constructor resets
 * the host's shared state and loads the driver; arming comes next, so that bring-up is counted
 * too, and then the devices are started. Steps and tasks record where a run first stopped, while
 * breaches that no fault excuses collect as findings. Pool requests and firmware commands are each
 * numbered from 1 across the devices, so a count from a run without a fault can select the target
 * of a later run. Finishing dismantles everything in dependency order and returns the findings.
 */
#include "sweep.h"

#include <climits>
#include <cstdio>
#include <iterator>

#include "config/config_device.h"
#include "fw/image_builder.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/dma.h"
#include "kshim/host/files.h"
#include "kshim/host/pci_device.h"
#include "kshim/host/registry.h"
#include "kshim/host/wifi.h"
#include "platform/wificx/wificxmain.h"
#include "support/sku_file.h"

namespace faults {

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Allocation:
        return "allocation";
    case Kind::LostAnswer:
        return "lost answer";
    case Kind::Removal:
        return "removal";
    case Kind::AllocationsFrom:
        return "allocations from";
    case Kind::AnswersFrom:
        return "answers from";
    }
    return "?";
}

Rig::Rig(const std::string& root, const std::string& worldText, const std::vector<uint16_t>& chips)
{
    kshim::host::FaultClearAll();
    kshim::host::ClockSetAuto(1);
    kshim::host::WifiClearIndications();
    kshim::host::RegistryClear();
    std::string error;
    if (!kshim::host::RegistryLoadText(config_test::kBaseFixture, &error)) {
        findings.push_back("registry: " + error);
    }
    // The 6 GHz power limits: none asked for (the second generation's first plans need no file; the
    // third generation's file carries the United States section).
    kshim::host::RegistrySetDword("@device", "Country6GEn", 0);
    kshim::host::FilesSetRoot(root);
    // Without a world the constructor leaves no nodes and no loaded driver; Finish tests for both
    // and still returns this finding.
    world_ = sim::air::World::FromText(worldText, &error);
    if (!world_) {
        findings.push_back("world: " + error);
        return;
    }
    std::vector<sim::fw::NamedImage> package;
    for (uint16_t chip : chips) {
        Node n;
        n.chip = chip;
        n.hw = std::make_unique<sim::chip::Chip>(chip);
        n.fw = std::make_unique<sim::fw::ChipFirmware>(*n.hw);
        std::vector<sim::fw::NamedImage> images = sim::fw::StandardImages(HalChipCodeOfDeviceId(chip));
        // This has to precede the insert, which moves the images out of the vector.
        n.fw->Expect(images);
        // Moved, not copied: the images are megabytes, and a sanitised copy moves them byte by byte.
        package.insert(package.end(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
        if (HalIsThirdGeneration(chip)) {
            sim::fw::NamedImage sku;
            sku.name = "qzlwl3603_2.dat";
            sku.image.bytes =
                qzltest::SkuEnciphered(qzltest::SkuText({{"US0D", {{"ofdm", {"ch037 20 20 20 20 20 20 20 20"}}}}}));
            package.push_back(sku);
        }
        nodes_.push_back(std::move(n));
    }
    if (!sim::fw::WritePackage(package)) {
        findings.push_back("the firmware package was not written");
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        // A world that lists no devices takes the chip without an id. Otherwise chips and devices
        // pair by position: with two chips and one listed device, index 1 fails the size check and
        // is reported.
        if (world_->Devices().empty()) {
            world_->Attach(*nodes_[i].fw);
        } else if (i >= world_->Devices().size() || !world_->Attach(*nodes_[i].fw, world_->Devices()[i].id)) {
            findings.push_back("the world has no device for chip " + std::to_string(i));
        }
    }
    if (os_.Load(DriverEntry, u"wdrvcx") != STATUS_SUCCESS) {
        findings.push_back("the driver did not load");
    }
}

Rig::~Rig()
{
    // A test that leaves early through a fatal assertion is still torn down, but its findings are
    // dropped.
    if (!finished_) {
        (void)Finish();
    }
}

// The target n counts from 1; 0 means a run without a fault, which counts and also keeps what each
// allocation asked for. It needs the nodes the constructor made, since each gets a hook here.
void Rig::Arm(Kind kind, unsigned n)
{
    kind_ = kind;
    armed_ = n != 0;
    counting_ = n == 0;
    target_ = n;
    // Armed beyond every allocation, the fault point still counts them.
    if (kind == Kind::AllocationsFrom && armed_) {
        kshim::host::FaultArm("pool", "", n, STATUS_INSUFFICIENT_RESOURCES, 0);
    } else {
        // Only the run without a fault reads what the allocations asked for (Finish).
        kshim::host::FaultArmRequest("pool", "", kind == Kind::Allocation && armed_ ? n : UINT_MAX,
                                     STATUS_INSUFFICIENT_RESOURCES, counting_);
    }
    for (Node& node : nodes_) {
        sim::chip::Chip* hw = node.hw.get();
        std::shared_ptr<unsigned> counted = commands_;
        std::shared_ptr<bool> hit = hit_;
        // The devices' commands are numbered together, in the order their chips take them.
        node.fw->Ram().SetCommandHook([this, hw, counted, hit](unsigned) {
            // The atomic add gives each command its own number even if two chips take commands at
            // once.
            const unsigned number = __atomic_add_fetch(counted.get(), 1u, __ATOMIC_RELAXED);
            const bool armed = __atomic_load_n(&armed_, __ATOMIC_ACQUIRE);
            // Returning true lets the command be answered. With target 5, LostAnswer lets 4 and 6
            // pass and stops only 5, while AnswersFrom lets 4 pass and stops 5, 6 and onwards.
            if (!armed || kind_ == Kind::Allocation || kind_ == Kind::AllocationsFrom ||
                (kind_ == Kind::AnswersFrom ? number < target_ : number != target_)) {
                return true;
            }
            __atomic_store_n(hit.get(), true, __ATOMIC_RELAXED);
            // The command at which the device vanishes also goes unanswered, because control falls
            // through to the false below.
            if (kind_ == Kind::Removal) {
                hw->SetGone(true);
            }
            return false;
        });
    }
}

void Rig::Disarm()
{
    if (kind_ == Kind::Allocation || kind_ == Kind::AllocationsFrom) {
        // The result is latched before the fault point is cleared, so Fired still reports a hit
        // after disarming.
        allocationFired_ = allocationFired_ || kshim::host::FaultFired("pool") != 0;
        kshim::host::FaultClearAll();
    }
    // The hooks stay installed and go on counting; they merely stop withholding answers.
    __atomic_store_n(&armed_, false, __ATOMIC_RELEASE);
}

bool Rig::Fired() const
{
    if (kind_ == Kind::Allocation || kind_ == Kind::AllocationsFrom) {
        return allocationFired_ || kshim::host::FaultFired("pool") != 0;
    }
    return __atomic_load_n(hit_.get(), __ATOMIC_RELAXED);
}

unsigned Rig::Allocations() const { return kshim::host::FaultSeen("pool"); }

unsigned Rig::Commands() const { return __atomic_load_n(commands_.get(), __ATOMIC_RELAXED); }

bool Rig::AnyGone() const
{
    for (const Node& n : nodes_) {
        if (n.hw->Gone()) {
            return true;
        }
    }
    return false;
}

// Also returns true when a device is gone, whatever done() says, so callers must check AnyGone or
// pass through Step. The factor 10000 turns milliseconds into the clock's 100 ns units: 20000 ms
// adds 200,000,000.
bool Rig::Wait(const std::function<bool()>& done, int64_t ms)
{
    return round_.WaitUntil([&] { return AnyGone() || done(); }, 120000, kshim::host::ClockNow() + ms * 10000);
}

// Only the first failure is named, until a caller clears stoppedAt. A step that succeeded still
// returns false once a device is gone, and then records no name.
bool Rig::Step(bool ok, const char* what)
{
    if (!ok && stoppedAt.empty()) {
        stoppedAt = what;
    }
    return ok && !AnyGone();
}

bool Rig::Task(Node& n, NTSTATUS taken, uint16_t taskId, const char* what)
{
    if (taken != STATUS_SUCCESS) {
        return Step(false, what);
    }
    // The OS stops waiting for a device that is gone: its surprise removal follows.
    if (!Wait([&] { return n.wifi->TaskRunning() == 0; }, 120000)) {
        // A task that never completes is a finding under any fault, whereas one that completes
        // with an error merely stops the run.
        findings.push_back(std::string("the OS's task had no completion: ") + what);
        return Step(false, what);
    }
    if (AnyGone()) {
        return Step(false, what);
    }
    const std::optional<NTSTATUS> status = n.wifi->TaskStatus(taskId);
    // A task with no recorded status passes; only a recorded failure stops the run.
    return Step(!status || *status == STATUS_SUCCESS, what);
}

bool Rig::BringUp()
{
    const bool up = BringUpDevices();
    // Taken even when bring-up fails. If it used 300 allocations, number 301 is the first one
    // after it.
    counts.bringUpAllocations = Allocations();
    counts.bringUpCommands = Commands();
    return up;
}

bool Rig::BringUpDevices()
{
    for (Node& n : nodes_) {
        kshim::host::DeviceConfig config;
        config.pci = n.hw.get();
        config.name = "device" + std::to_string(&n - nodes_.data());
        n.device = os_.AddDevice(config);
        if (!Step(NT_SUCCESS(n.device->AddStatus()), "device add")) {
            return false;
        }
    }
    for (Node& n : nodes_) {
        const NTSTATUS started = os_.Start(n.device);
        // Checked before Step so that a failed start that leaves the device Started is reported as
        // well.
        if (NT_SUCCESS(started) != (n.device->State() == kshim::host::DeviceState::Started)) {
            findings.push_back("the start's status does not match the device's state");
        }
        if (!Step(NT_SUCCESS(started), "start")) {
            return false;
        }
        if (!Step(NT_SUCCESS(os_.CreateAdapter(n.device, 0, WIFI_ADAPTER_WLAN_STATION)), "station adapter")) {
            return false;
        }
        n.wifi = std::make_unique<kshim::host::WifiService>(os_, n.device);
        kshim::host::WifiService* wifi = n.wifi.get();
        // The round keeps a raw pointer to the service, so Finish must clear the round before it
        // resets the services.
        round_.Add([wifi] { wifi->Poll(); });
        if (!Task(n, n.wifi->SetOperationMode(kshim::host::kWdiOperationModeStation),
                  kshim::host::kWdiTaskChangeOperationMode, "station mode")) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> Rig::Finish()
{
    finished_ = true;
    round_.Clear();
    direct.clear();
    // The hotspot service was built on a node's Wi-Fi service, so it goes first.
    hotspot.reset();
    for (Node& n : nodes_) {
        n.wifi.reset();
    }
    if (world_) {
        world_->StopCapture();
    }
    for (Node& n : nodes_) {
        if (n.device == nullptr) {
            continue;
        }
        if (n.hw->Gone()) {
            // Register accesses under way are waited out before the state is read. Only a started
            // or sleeping device gets the surprise removal; the ordinary removal follows in either
            // case.
            kshim::host::MmioWaitAccessesDone();
            const kshim::host::DeviceState state = n.device->State();
            if (state == kshim::host::DeviceState::Started || state == kshim::host::DeviceState::Sleeping) {
                (void)os_.SurpriseRemove(n.device);
            }
        }
        os_.Remove(n.device);
        n.device = nullptr;
    }
    if (os_.Loaded()) {
        const kshim::host::UnloadReport report = os_.Unload();
        if (!report.clean) {
            findings.push_back("unload: " + report.text);
        }
    }
    // Counted after removal and unload, when the driver has had its last chance to release these.
    if (kshim::host::DmaLiveCommonBuffers() != 0) {
        findings.push_back(std::to_string(kshim::host::DmaLiveCommonBuffers()) + " common buffers left");
    }
    if (kshim::host::MmioMappingCount() != 0) {
        findings.push_back(std::to_string(kshim::host::MmioMappingCount()) + " register mappings left");
    }
    if (kshim::host::FilesOpenHandles() != 0) {
        findings.push_back(std::to_string(kshim::host::FilesOpenHandles()) + " file handles left");
    }
    if (counting_) {
        counts.requests = kshim::host::FaultSeenRequests("pool");
    }
    counts.commands = Commands();
    // Command numbers run across devices, so the notes are kept only when one chip supplies them
    // all.
    if (nodes_.size() == 1) {
        for (const sim::fw::RamExchange& e : nodes_[0].fw->Ram().Exchanges()) {
            counts.commandNotes.push_back(e.note);
        }
    }
    // Fixed before firmware faults are added. The notes below are themselves findings, so adding
    // them to a clean run would make an expected lost answer fail the test.
    const bool clean = findings.empty();
    for (Node& n : nodes_) {
        for (const std::string& fault : n.fw->Faults()) {
            findings.push_back("firmware fault: " + fault);
        }
        // For a finding's reader: the command whose answer was lost or at which the function went.
        for (const sim::fw::RamExchange& e : n.fw->Ram().Exchanges()) {
            if (!clean && e.note.find("answer lost") != std::string::npos) {
                findings.push_back("(the fault's command: " + e.note + ")");
            }
        }
        // The hook captures this rig and the chip, so it is removed before either can go away.
        n.fw->Ram().SetCommandHook({});
    }
    kshim::host::FaultClearAll();
    nodes_.clear();
    world_.reset();
    kshim::host::FilesSetRoot("");
    kshim::host::DmaResetDefaults();
    return findings;
}

}  // namespace faults
