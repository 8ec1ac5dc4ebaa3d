// The simulated world of the scenarios that run the firmware.
#include "world.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "air/world.h"
#include "cleanup.h"
#include "explain.h"
#include "fwnames.h"
#include "kshim/host/files.h"
#include "kshim/host/registry.h"
#include "platform/wificx/wificxmain.h"

namespace qzlsim {
namespace {

// How the simulated RAM code starts its note of a command.
const char kRamNotePrefix[] = "RAM: ";

// The driver's service and the Bluetooth filter's, installed beside each other: the driver finds
// its firmware container beside its own image. The device's settings are those an installation
// gives an HT/VHT/HE adapter: WMM on ("WMMCapable" 1), so QoS data and block-ack agreements run.
const char kInstalledRegistry[] = R"(
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\wdrvcx]
ImagePath=sz:"\SystemRoot\System32\drivers\qzlwlan.sys"
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\wdrvcx\Parameters]
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\ZUDEVIzirero64]
ImagePath=sz:"\SystemRoot\System32\drivers\qzlbtfilter.sys"
[@device]
WMMCapable=dword:1
)";

// Up to four sizes are written out in full; from five on, only the first three and the last
// appear. Sizes {4096, 4096, 4096, 4096, 100} give "5 pieces (4096, 4096, 4096, ..., 100)".
std::string Pieces(const std::vector<uint32_t>& pieces)
{
    if (pieces.empty()) {
        return "no data";
    }
    std::string text = std::to_string(pieces.size()) + (pieces.size() == 1 ? " piece (" : " pieces (");
    for (size_t i = 0; i < pieces.size(); ++i) {
        // With exactly four sizes the ellipsis would stand for nothing, so the cut needs a fifth.
        // The loop ends here because back() has already supplied the last size.
        if (i == 3 && pieces.size() > 4) {
            text += ", ..., " + std::to_string(pieces.back());
            break;
        }
        text += (i == 0 ? "" : ", ") + std::to_string(pieces[i]);
    }
    return text + ")";
}

}  // namespace

// Only the chip exists after construction. The firmware, the file root and the registry come with
// Install(), so Firmware() is null until then.
World::World(uint16_t deviceId) : chip_(deviceId) {}

World::~World()
{
    // Reset by hand so that the firmware is gone before its file root is withdrawn and the folder
    // deleted; left to member destruction, it would go only after this body.
    firmware_.reset();
    kshim::host::FilesSetRoot("");
    // Only a folder that Install() created is deleted. One named by the caller keeps its contents.
    if (made_) {
        // The error_code overload reports a failed delete through its argument instead of throwing
        // a filesystem_error, which would terminate the process if it left a destructor.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    // root_ is still empty when Install() never ran or could not create its folder; then there is
    // no entry in Folders to take back.
    if (!root_.empty()) {
        Folders::Gone(root_);
    }
}

// Sets the file root, then creates the firmware, then writes the package, then loads the registry.
// Call it before the driver is loaded, as Start() does.
bool World::Install(const std::string& files)
{
    root_ = files;
    if (root_.empty()) {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/qzlsim-firmware-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::printf("no folder for the firmware package\n");
            return false;
        }
        root_ = pattern;
        // Set only once the folder exists, since the destructor deletes root_ on the strength of
        // this flag.
        made_ = true;
        Folders::Made(root_);
    } else {
        Folders::Given(root_);
    }
    // WritePackage() below is handed the images but no folder, so the root must be in place before
    // it runs.
    kshim::host::FilesSetRoot(root_);
    const uint16_t chipCode = chip_.model().design;
    if (!chip_.rings().present) {
        std::printf("the simulated chip of device id 0x%04X has no ring engine: no firmware runs on it\n",
                    chip_.model().deviceId);
    } else {
        firmware_ = std::make_unique<sim::fw::ChipFirmware>(chip_);
    }
    if (made_ && firmware_ != nullptr) {
        std::vector<sim::fw::NamedImage> images;
        try {
            images = sim::fw::StandardImages(chipCode);
        } catch (const std::invalid_argument&) {
            std::printf("the package builder knows no chip 0x%04X: no firmware package is written\n", chipCode);
            return true;
        }
        if (!sim::fw::WritePackage(images)) {
            std::printf("the firmware package could not be written into %s\n", root_.c_str());
            return false;
        }
        // The firmware learns the expected images only for a package written here. With files from
        // the caller there is nothing to compare against, hence the note about lengths in the
        // other branch.
        firmware_->Expect(images);
        std::printf("firmware package of chip 0x%04X written with the package builder into %s:\n", chipCode,
                    root_.c_str());
        for (const sim::fw::NamedImage& n : images) {
            std::printf("  %-40s %8zu bytes%s\n", n.name.c_str(), n.image.bytes.size(),
                        n.inContainer ? " (in the Wi-Fi container)" : "");
        }
    } else if (!made_) {
        std::printf("firmware files from %s (the boot ROM checks lengths only)\n", root_.c_str());
    }
    return LoadInstalledRegistry();
}

// Without --pcap this succeeds without touching the air or `error`.
bool BeginCapture(sim::air::World& air, const Run& run, std::string* error)
{
    if (run.pcap.empty()) {
        return true;
    }
    if (!air.StartCapture(run.pcap, error)) {
        return false;
    }
    // Registered only after StartCapture() succeeded, so Captures is not told of a capture that
    // failed to open.
    Captures::Open(air.CaptureWriter(), run.pcap);
    return true;
}

// Deregisters the writer, stops the capture, then reports. The local shared_ptr keeps the writer
// alive while Captures::Closed() uses its raw pointer.
bool EndCapture(sim::air::World& air, const Run& run)
{
    std::string error;
    if (const std::shared_ptr<sim::air::PcapWriter> writer = air.CaptureWriter()) {
        Captures::Closed(writer.get());
    }
    if (!air.StopCapture(&error)) {
        std::printf("the capture is incomplete: %s\n", error.c_str());
        return false;
    }
    if (!run.pcap.empty()) {
        std::printf("the air: %zu frames written to %s\n", air.CapturedFrames(), run.pcap.c_str());
    }
    return true;
}

bool LoadInstalledRegistry()
{
    // Emptying the store first keeps values of an earlier scenario from mixing with the installed
    // ones.
    kshim::host::RegistryClear();
    std::string error;
    if (!kshim::host::RegistryLoadText(kInstalledRegistry, &error)) {
        std::printf("registry not loaded: %s\n", error.c_str());
        return false;
    }
    return true;
}

kshim::host::OsDevice* World::AddDevice(const Run& run, kshim::host::Os& os)
{
    // Taken before the load, so the explanation of a failed load or a failed add covers the trace
    // from the driver's entry on.
    const uint64_t mark = TraceMark();
    const NTSTATUS loaded = os.Load(DriverEntry, kServiceName);
    if (!NT_SUCCESS(loaded)) {
        ExplainFailure(run, {"driver entry", loaded, mark, nullptr});
        return nullptr;
    }
    kshim::host::DeviceConfig config;
    // The device gets the address of this World's chip, so the World has to outlive the device.
    config.pci = &chip_;
    kshim::host::OsDevice* device = os.AddDevice(config);
    if (!NT_SUCCESS(device->AddStatus())) {
        ExplainFailure(run, {"device add", device->AddStatus(), mark, nullptr});
    }
    // A device whose add failed is returned too, so a caller checks AddStatus() as well as null.
    return device;
}

NTSTATUS World::Start(const Run& run, kshim::host::Os& os, kshim::host::OsDevice** device)
{
    *device = nullptr;
    if (!Install(run.files)) {
        return STATUS_UNSUCCESSFUL;
    }
    kshim::host::OsDevice* added = AddDevice(run, os);
    // Both forms of failure end here: no device at all, or one with a failed add.
    // RemoveAndUnload() accepts null for the first.
    if (added == nullptr || !NT_SUCCESS(added->AddStatus())) {
        (void)RemoveAndUnload(os, added);
        return STATUS_UNSUCCESSFUL;
    }
    *device = added;
    std::printf("the OS starts the device:\n");
    const uint64_t mark = TraceMark();
    const NTSTATUS status = os.Start(added);
    (void)PrintOsLog(os, 0);
    if (firmware_ != nullptr) {
        (void)firmware_->WaitDelivered();
    }
    // A success status alone is not enough; the device must also have reached Started. After a
    // failure here the driver stays loaded and *device stays set, leaving the removal to the
    // caller.
    if (!NT_SUCCESS(status) || added->State() != kshim::host::DeviceState::Started) {
        ExplainFailure(run, {"the device's start", status, mark, QZCxGetAdapter(added->Handle())});
    }
    return status;
}

// Passing the returned value back as `from` prints only newer entries: after 5 entries it returns
// 5, and the next call begins at the sixth.
size_t PrintOsLog(const kshim::host::Os& os, size_t from)
{
    std::vector<kshim::host::OsLogEntry> log = os.Log();
    for (size_t i = from; i < log.size(); ++i) {
        std::printf("  %s\n", log[i].ToString().c_str());
    }
    return log.size();
}

// Steps and regions are separate lists matched by order: each PatchInit or RegionInit step takes
// the next region. `regionsFrom` must therefore equal the number of init steps before `from`. For
// Semaphore, PatchInit, Data, PatchFinish, RegionInit, resuming at step 4 needs region 1.
size_t PrintRomSteps(const sim::fw::RomDownload& rom, size_t from, size_t regionsFrom)
{
    std::vector<sim::fw::DownloadStep> steps = rom.Steps();
    std::vector<sim::fw::DownloadRegion> regions = rom.Regions();
    size_t region = regionsFrom;
    for (size_t i = from; i < steps.size(); ++i) {
        const sim::fw::DownloadStep& s = steps[i];
        switch (s.kind) {
        case sim::fw::DownloadStep::Kind::Semaphore:
            std::printf("    ROM: patch semaphore, answer %u\n", s.value);
            break;
        case sim::fw::DownloadStep::Kind::BtQuery:
            std::printf("    ROM: Bluetooth patch query for 0x%08X, status %u\n", s.address, s.value);
            break;
        case sim::fw::DownloadStep::Kind::PatchInit:
        case sim::fw::DownloadStep::Kind::RegionInit:
            // An init step with no region left prints nothing rather than reading past the end.
            if (region < regions.size()) {
                const sim::fw::DownloadRegion& r = regions[region++];
                std::printf("    ROM: %s %s 0x%08X, %u bytes, data mode 0x%08X: %u bytes in %s, %s\n",
                            sim::fw::ImageKindName(r.kind),
                            s.kind == sim::fw::DownloadStep::Kind::PatchInit ? "section" : "region", r.address,
                            r.announced, r.dataMode, r.received, Pieces(r.pieces).c_str(),
                            r.Verified() ? "every byte and the data mode as the image has them"
                                         : "NOT as the image has it");
            }
            break;
        case sim::fw::DownloadStep::Kind::PatchFinish:
            std::printf("    ROM: %s finish\n", s.value == 1 ? "Bluetooth patch" : "patch");
            break;
        case sim::fw::DownloadStep::Kind::FwStart:
            std::printf("    ROM: firmware start, option %u, entry 0x%08X\n", s.value, s.address);
            break;
        // Data steps get no line of their own; the init line already shows the bytes received and
        // their pieces.
        case sim::fw::DownloadStep::Kind::Data:
            break;
        }
    }
    return steps.size();
}

void PrintRamCommands(const sim::fw::RamFirmware& ram)
{
    for (const sim::fw::RamExchange& e : ram.Exchanges()) {
        // Exchanges from before the RAM phase are left out.
        if (!e.ramPhase) {
            continue;
        }
        std::string name;
        if (e.unifiedCommand) {
            // -1 stands for a command that carries no TLV; otherwise the first TLV's tag helps to
            // choose the name.
            const sim::fw::UnifiedCommand& c = *e.unifiedCommand;
            name = UnifiedCommandName(c.cmdId, c.tlvs.empty() ? -1 : c.tlvs[0].tag);
        } else if (e.command) {
            name = LegacyCommandName(e.command->cmdId, e.command->extCmdId);
        }
        // The firmware's note, after its "RAM: "; a configuration text may end with its own line feed.
        std::string note;
        // rfind with position 0 tests only the start of the note. sizeof counts the terminating
        // null, so 6 - 1 skips the five characters of the prefix; this works because
        // kRamNotePrefix is an array, not a pointer.
        const size_t from = e.note.rfind(kRamNotePrefix, 0) == 0 ? sizeof(kRamNotePrefix) - 1 : 0;
        for (size_t i = from; i < e.note.size(); ++i) {
            // A line feed becomes the two characters \n, which keeps each exchange on one output
            // line.
            note += e.note[i] == '\n' ? std::string("\\n") : std::string(1, e.note[i]);
        }
        std::printf("    RAM: %s%s%s\n", name.empty() ? "" : name.c_str(), name.empty() ? "" : ": ", note.c_str());
    }
}

size_t PrintFirmwareFaults(const sim::fw::ChipFirmware& firmware)
{
    std::vector<std::string> faults = firmware.Faults();
    for (const std::string& fault : faults) {
        std::printf("firmware fault: %s\n", fault.c_str());
    }
    return faults.size();
}

// The device goes before the driver, so that the unload report does not count what a live device
// still holds. With a null device only the unload runs.
bool RemoveAndUnload(kshim::host::Os& os, kshim::host::OsDevice* device)
{
    if (device != nullptr) {
        os.Remove(device);
    }
    kshim::host::UnloadReport report = os.Unload();
    if (!report.clean) {
        std::printf("driver unloaded with leftovers:\n%s", report.text.c_str());
        return false;
    }
    std::printf("driver unloaded: every allocation, mapping, thread and framework object was returned\n");
    return true;
}

const char* FwStateName(uint32_t state)
{
    // 2 has no name here and gives "unknown", as does anything above 3. The results are string
    // literals, so callers may keep them but must not free them.
    switch (state) {
    case 0:
        return "ROM not running";
    case 1:
        return "ROM ready for download";
    case 3:
        return "RAM code running";
    default:
        return "unknown";
    }
}

}  // namespace qzlsim
