// Several of our devices on one simulated air (see fleet.h).
#include "fleet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "chip/model.h"
#include "cleanup.h"
#include "devices.h"
#include "explain.h"
#include "fw/image_builder.h"
#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/registry.h"
#include "platform/wificx/wificxmain.h"
#include "world.h"

namespace qzlsim {

namespace {

// The device id of the text: decimal or 0x hex, 0 to 0xFFFF.
std::optional<uint16_t> DeviceIdOf(const std::string& text)
{
    // std::stoul would take a sign and wrap a negative number round to a large unsigned one, so a
    // text that begins with a sign is turned away before the conversion.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose the base: "0x3502" is read as hex, "3502" as decimal. A
        // text without digits, or a number too large for unsigned long, throws and ends as nullopt
        // below.
        const unsigned long v = std::stoul(text, &used, 0);
        // The whole text has to be the number: for "0x3502z" the conversion stops after 6 of 7
        // characters, so the id is refused.
        if (used == text.size() && v <= 0xFFFF) {
            return static_cast<uint16_t>(v);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string IdHex(unsigned id)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", id);
    return text;
}

}  // namespace

uint16_t PeerChip(const std::string& text, uint16_t own)
{
    const std::optional<uint16_t> id = DeviceIdOf(text);
    // The optional is tested, not the number, so "0" counts as an id; a text that isn't one falls
    // back to the chip OtherGeneration picks for the own id.
    return id ? *id : OtherGeneration(own);
}

// Empty means the id can be used. The driver's own refusal comes first; the simulator's model is
// asked only about ids the driver takes.
std::string ChipRefusal(uint16_t id)
{
    const DeviceFacts facts = FactsOf(id);
    if (!facts.refusal.empty()) {
        const std::string chip =
            facts.chip != 0 ? "chip " + IdHex(facts.chip) + ", " + facts.generation + " generation: " : "";
        return IdHex(id) + ": " + chip + facts.refusal;
    }
    if (sim::chip::ModelForDeviceId(id).design == 0) {
        return IdHex(id) + ": the simulator builds no chip for it";
    }
    return {};
}

std::string PeerCheck(const std::string& text)
{
    const std::optional<uint16_t> id = DeviceIdOf(text);
    if (!id) {
        return "\"" + text + "\" is not a PCI device id (a number from 0 to 0xFFFF, e.g. 0x3502)";
    }
    return ChipRefusal(*id);
}

std::string CheckFleetDevice(const Run& run)
{
    const std::string refusal = ChipRefusal(run.device.id);
    // An empty refusal goes back unchanged, since the prefix alone would read as a refusal.
    return refusal.empty() ? refusal : "--device " + refusal;
}

std::string MacString(const kshim::host::MacAddress& m)
{
    return sim::air::MacText(sim::air::Mac{m[0], m[1], m[2], m[3], m[4], m[5]});
}

Fleet::Fleet(const Run& run) : run_(run) {}

// Also cleans up after a Start that stopped halfway: the folder is removed whether or not the
// driver was loaded. The driver goes first, while its file root still exists.
Fleet::~Fleet()
{
    if (loaded_) {
        (void)Finish();
    }
    kshim::host::FilesSetRoot("");
    if (!root_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        Folders::Gone(root_);
    }
}

OurDevice& Fleet::Node(const std::string& id)
{
    if (OurDevice* d = devices_.Find(id)) {
        return *d;
    }
    std::printf("no device \"%s\" in the world\n", id.c_str());
    std::abort();
}

// Prints the steps still waiting before it returns the stamp. Used as a printf argument, it
// therefore puts those steps above the line being printed.
std::string Fleet::Time()
{
    const int64_t now = kshim::host::ClockNow();
    PrintSteps();
    return At(now);
}

std::string Fleet::At(int64_t t) const
{
    char text[32];
    // Clock values count 100 ns units, 1e7 to the second: 15,000,000 units after epoch_ gives "[
    // 1.500 s]".
    std::snprintf(text, sizeof(text), "[%8.3f s]", static_cast<double>(t - epoch_) / 1e7);
    return text;
}

// On failure it returns at once and leaves what it has set up to the destructor. The package and
// registry values have to be in place before the driver loads, and the driver before devices are
// added.
bool Fleet::Start(const std::string& worldText)
{
    epoch_ = kshim::host::ClockNow();
    std::string error;
    world_ = sim::air::World::FromText(worldText, &error);
    if (!world_) {
        std::printf("the world cannot be used: %s\n", error.c_str());
        return false;
    }
    if (!BeginCapture(*world_, run_, &error)) {
        std::printf("no capture: %s\n", error.c_str());
        return false;
    }
    // One installed package with the firmware of every chip of the world.
    char pattern[] = "/tmp/qzlsim-firmware-XXXXXX";
    // mkdtemp writes the final name into pattern itself, hence a writable array. root_ is set only
    // after it succeeds, so the destructor has no folder to remove otherwise.
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no folder for the firmware package\n");
        return false;
    }
    root_ = pattern;
    Folders::Made(root_);
    kshim::host::FilesSetRoot(root_);
    std::printf("the world: %zu of our devices on one air\n", world_->Devices().size());
    const std::vector<sim::fw::NamedImage> package = devices_.Make(*world_);
    for (const sim::air::DeviceConfig& d : world_->Devices()) {
        std::printf("  %-8s chip 0x%04X (%s generation), address %s, signal %d dBm\n", d.id.c_str(), d.chip,
                    FactsOf(d.chip).generation, sim::air::MacText(d.address).c_str(),
                    d.signalDbm);
    }
    if (!sim::fw::WritePackage(package) || !LoadInstalledRegistry()) {
        std::printf("the firmware package could not be installed into %s\n", root_.c_str());
        return false;
    }
    // The second generation has no 6 GHz power-limit plans of its own; no 6 GHz power limits are
    // asked of either chip.
    kshim::host::RegistrySetDword("@device", "Country6GEn", 0);
    for (const auto& [name, value] : configs_) {
        kshim::host::RegistrySetDword("@device", name, value);
    }
    const uint64_t mark = TraceMark();
    const NTSTATUS loaded = os_.Load(DriverEntry, kServiceName);
    if (!NT_SUCCESS(loaded)) {
        ExplainFailure(run_, {"driver entry", loaded, mark, nullptr});
        return false;
    }
    // Set before the first device is added, so that a device that fails to start still gets the
    // driver unloaded through Finish.
    loaded_ = true;
    for (OurDevice& n : devices_.All()) {
        const uint64_t started = TraceMark();
        NTSTATUS status = sim::air::OurDevices::Add(os_, n);
        // Names the step if Add fails; Start gets the string's address and can name a later step
        // instead.
        std::string failed = "the device's start";
        if (NT_SUCCESS(status)) {
            status = sim::air::OurDevices::Start(os_, n, round_, &failed);
        }
        if (!NT_SUCCESS(status)) {
            ExplainFailure(run_, {failed.c_str(), status, started, nullptr});
            return false;
        }
        // The lambda keeps a bare pointer to the service, so the entry must not be used once the
        // service is gone; Finish empties followed_ before it removes the devices.
        kshim::host::WifiService* wifi = n.wifi.get();
        Follow(n.id, [wifi]() -> const std::vector<kshim::host::ServiceStep>& { return wifi->Steps(); });
        followed_.back().printed = wifi->Steps().size();  // the start's own tasks are not news
        std::printf("%s %s is up (its station port made by the OS)\n", Time().c_str(), n.id.c_str());
    }
    return true;
}

void Fleet::Follow(const std::string& label, std::function<const std::vector<kshim::host::ServiceStep>&()> steps)
{
    followed_.push_back({label, std::move(steps), 0});
}

void Fleet::PrintSteps()
{
    struct Line {
        int64_t time;
        std::string step;  // "label: what"
        std::string detail;
        uint32_t status;
    };
    std::vector<Line> lines;
    for (Followed& f : followed_) {
        const std::vector<kshim::host::ServiceStep>& steps = f.steps();
        for (size_t i = f.printed; i < steps.size(); ++i) {
            const kshim::host::ServiceStep& s = steps[i];
            lines.push_back({s.time, f.label + ": " + s.what, s.detail, s.status});
        }
        // Moves past every step collected, including those dropped below as duplicates, so the
        // next call begins with new ones.
        f.printed = steps.size();
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.time < b.time; });
    // The same step of one label at one time, recorded by two services: once, with its detail.
    const auto twin = [&](size_t i, size_t j) {
        // The test is one-way: a line without detail matches one that has it, but not the reverse.
        // Two lines with different details are not twins, and both are printed.
        return j < lines.size() && lines[j].time == lines[i].time && lines[j].step == lines[i].step &&
               lines[j].status == lines[i].status && (lines[i].detail.empty() || lines[i].detail == lines[j].detail);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        bool shownElsewhere = false;
        for (size_t j = 0; j < lines.size() && !shownElsewhere; ++j) {
            // Kept: the one with a detail, or the first of identical ones.
            shownElsewhere = j != i && twin(i, j) && (lines[i].detail.empty() ? !lines[j].detail.empty() || j < i : j < i);
        }
        if (shownElsewhere) {
            continue;
        }
        const Line& l = lines[i];
        std::printf("%s   %s%s%s (status 0x%X)\n", At(l.time).c_str(), l.step.c_str(), l.detail.empty() ? "" : ": ",
                    l.detail.c_str(), l.status);
    }
}

bool Fleet::Finish()
{
    if (!loaded_) {
        return true;
    }
    // Cleared at once, so a second call, such as the destructor's, returns true without repeating
    // the shutdown.
    loaded_ = false;
    round_.Clear();
    followed_.clear();
    const bool captured = !world_ || EndCapture(*world_, run_);
    kshim::host::OsDevice* last = devices_.Remove(os_, true);
    // The call stands left of && so that the unload happens even when the capture failed.
    const bool clean = RemoveAndUnload(os_, last) && captured;
    size_t faults = 0;
    // Counted after the unload, so faults the firmware noted during the shutdown are included.
    for (OurDevice& n : devices_.All()) {
        faults += PrintFirmwareFaults(*n.fw);
    }
    return clean && faults == 0;
}

}  // namespace qzlsim
