// Several of our devices on one simulated air (see fleet.h).
#include "fleet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "explain.h"
#include "fw/image_builder.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/registry.h"
#include "platform/wificx/wificxmain.h"
#include "world.h"

namespace qzlsim {

uint16_t OtherGeneration(uint16_t deviceId) { return HalIsThirdGeneration(deviceId) ? 0x3502 : 0x3602; }

std::string MacString(const kshim::host::MacAddress& m)
{
    return sim::air::MacText(sim::air::Mac{m[0], m[1], m[2], m[3], m[4], m[5]});
}

Fleet::Fleet(const Run& run) : run_(run) {}

Fleet::~Fleet()
{
    if (loaded_) {
        (void)Finish();
    }
    kshim::host::FilesSetRoot("");
    if (!root_.empty()) {
        std::filesystem::remove_all(root_);
    }
}

FleetNode& Fleet::Node(const std::string& id)
{
    for (FleetNode& n : nodes_) {
        if (n.id == id) {
            return n;
        }
    }
    std::printf("no device \"%s\" in the world\n", id.c_str());
    std::abort();
}

std::string Fleet::Time() const { return At(kshim::host::ClockNow()); }

std::string Fleet::At(int64_t t) const
{
    char text[32];
    std::snprintf(text, sizeof(text), "[%8.3f s]", static_cast<double>(t - epoch_) / 1e7);
    return text;
}

bool Fleet::Start(const std::string& worldText)
{
    epoch_ = kshim::host::ClockNow();
    std::string error;
    world_ = sim::air::World::FromText(worldText, &error);
    if (!world_) {
        std::printf("the world cannot be used: %s\n", error.c_str());
        return false;
    }
    if (!run_.pcap.empty() && !world_->StartCapture(run_.pcap, &error)) {
        std::printf("no capture: %s\n", error.c_str());
        return false;
    }
    // One installed package with the firmware of every chip of the world.
    char pattern[] = "/tmp/qzlsim-firmware-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no folder for the firmware package\n");
        return false;
    }
    root_ = pattern;
    kshim::host::FilesSetRoot(root_);
    std::vector<sim::fw::NamedImage> package;
    std::set<uint16_t> chips;
    nodes_.reserve(world_->Devices().size());
    std::printf("the world: %zu of our devices on one air\n", world_->Devices().size());
    for (const sim::air::DeviceConfig& d : world_->Devices()) {
        FleetNode n;
        n.id = d.id;
        n.chip = d.chip;
        n.hw = std::make_unique<sim::chip::Chip>(d.chip);
        n.fw = std::make_unique<sim::fw::ChipFirmware>(*n.hw);
        const std::vector<sim::fw::NamedImage> images = sim::fw::StandardImages(HalChipCodeOfDeviceId(d.chip));
        n.fw->Expect(images);
        if (chips.insert(HalChipCodeOfDeviceId(d.chip)).second) {
            package.insert(package.end(), images.begin(), images.end());
        }
        (void)world_->Attach(*n.fw, d.id);
        std::printf("  %-8s chip 0x%04X (%s generation), address %s, signal %d dBm\n", d.id.c_str(), d.chip,
                    HalIsThirdGeneration(d.chip) ? "third" : "second", sim::air::MacText(d.address).c_str(),
                    d.signalDbm);
        nodes_.push_back(std::move(n));
    }
    if (!sim::fw::WritePackage(package) || !LoadInstalledRegistry()) {
        std::printf("the firmware package could not be installed into %s\n", root_.c_str());
        return false;
    }
    // The second generation has no 6 GHz power-limit plans of its own; no 6 GHz power limits are
    // asked of either chip.
    kshim::host::RegistrySetDword("@device", "Country6GEn", 0);
    const size_t mark = TraceMark();
    const NTSTATUS loaded = os_.Load(DriverEntry, kServiceName);
    if (!NT_SUCCESS(loaded)) {
        ExplainFailure(run_, {"driver entry", loaded, mark, nullptr});
        return false;
    }
    loaded_ = true;
    for (FleetNode& n : nodes_) {
        kshim::host::DeviceConfig config;
        config.name = n.id;
        config.pci = n.hw.get();
        n.device = os_.AddDevice(config);
        const size_t started = TraceMark();
        NTSTATUS status = n.device->AddStatus();
        if (NT_SUCCESS(status)) {
            status = os_.Start(n.device);
        }
        if (!NT_SUCCESS(status) || n.device->State() != kshim::host::DeviceState::Started) {
            ExplainFailure(run_, {"the device's start", status, started, nullptr});
            return false;
        }
        if (!NT_SUCCESS(os_.CreateAdapter(n.device, 0, WIFI_ADAPTER_WLAN_STATION))) {
            std::printf("%s %s: the station port was not created\n", Time().c_str(), n.id.c_str());
            return false;
        }
        n.wifi = std::make_unique<kshim::host::WifiService>(os_, n.device);
        (void)n.wifi->SetOperationMode(kshim::host::kWdiOperationModeStation);
        (void)n.wifi->WaitTask(10000);
        kshim::host::WifiService* wifi = n.wifi.get();
        round_.Add([wifi] { wifi->Poll(); });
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
        std::string text;
    };
    std::vector<Line> lines;
    for (Followed& f : followed_) {
        const std::vector<kshim::host::ServiceStep>& steps = f.steps();
        for (size_t i = f.printed; i < steps.size(); ++i) {
            const kshim::host::ServiceStep& s = steps[i];
            char status[24];
            std::snprintf(status, sizeof(status), " (status 0x%X)", s.status);
            lines.push_back({s.time, f.label + ": " + s.what + (s.detail.empty() ? "" : ": " + s.detail) + status});
        }
        f.printed = steps.size();
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.time < b.time; });
    for (const Line& l : lines) {
        std::printf("%s   %s\n", At(l.time).c_str(), l.text.c_str());
    }
}

bool Fleet::Finish()
{
    if (!loaded_) {
        return true;
    }
    loaded_ = false;
    round_.Clear();
    followed_.clear();
    if (world_) {
        world_->StopCapture();
        if (!run_.pcap.empty()) {
            std::printf("the air: %zu frames written to %s\n", world_->CapturedFrames(), run_.pcap.c_str());
        }
    }
    for (FleetNode& n : nodes_) {
        n.wifi.reset();
    }
    kshim::host::OsDevice* last = nullptr;
    for (FleetNode& n : nodes_) {
        if (n.device != nullptr) {
            if (last != nullptr) {
                os_.Remove(last);
            }
            last = n.device;
            n.device = nullptr;
        }
    }
    const bool clean = RemoveAndUnload(os_, last);
    size_t faults = 0;
    for (FleetNode& n : nodes_) {
        faults += PrintFirmwareFaults(*n.fw);
    }
    return clean && faults == 0;
}

}  // namespace qzlsim
