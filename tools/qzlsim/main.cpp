// qzlsim: runs the driver in the simulated world and tells what it did.
//
//     qzlsim                      the built-in scenario: the first power-up of a simulated 0x3602
//     qzlsim --trace              the same, with the driver's trace messages on stderr
//     qzlsim boot --device 0x3502 the first power-up of a second-generation chip
//     qzlsim --help               the scenarios, the common options and the device ids
//     qzlsim SCENARIO --help      one scenario's options
//
// The scenarios register themselves (scenario.h); this file builds the command line from them.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "air/world_file.h"
#include "cleanup.h"
#include "devices.h"
#include "heap.h"
#include "scenario.h"

namespace qzlsim {
namespace {

// Exit statuses: 0 the scenario did what it shows, 1 it failed (and said why), 2 the command line
// was refused.
constexpr int kExitUsage = 2;

// A PCI device id: decimal or 0x hex, 0 to 0xFFFF. An id the driver does not know is taken.
std::string ParseDeviceId(const std::string& text, DeviceArg* device)
{
    size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || value > 0xFFFF || text[0] == '-' || text[0] == '+') {
        return "\"" + text + "\" is not a PCI device id (a number from 0 to 0xFFFF, e.g. 0x3602)";
    }
    device->id = static_cast<uint16_t>(value);
    device->given = text;
    return {};
}

struct CommonOption {
    unsigned use;
    const char* name;
    const char* value;
    const char* help;
};

const CommonOption kCommonOptions[] = {
    {kUsesDevice, "--device", "ID", "PCI device id of the simulated chip, decimal or 0x hex (default 0x3602)"},
    {kUsesWorld, "--world", "FILE", "world file (TOML) with the access points and peers (default: the built-in world)"},
    {kUsesPcap, "--pcap", "OUT", "write every frame on the air to this pcap file"},
    {kUsesFiles, "--files", "DIR",
     "folder standing for the platform's file system, holding SystemRoot/System32/drivers/qzlwlan.dat and the "
     "files beside it (default: a new folder with the chip's package written by the package builder)"},
};

bool IsCommonOption(const std::string& name)
{
    for (const CommonOption& o : kCommonOptions) {
        if (name == o.name || name.rfind(std::string(o.name) + "=", 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string* TargetOf(Run& run, unsigned use)
{
    switch (use) {
    case kUsesWorld:
        return &run.world;
    case kUsesPcap:
        return &run.pcap;
    case kUsesFiles:
        return &run.files;
    default:
        return nullptr;
    }
}

// One scenario's sub-command: the common options it honours, a refusal in words for those it
// ignores, and its own options.
CLI::App* AddScenario(CLI::App& app, const ScenarioInfo& info, Run& run)
{
    CLI::App* sub = app.add_subcommand(info.name, info.summary);
    sub->group("Scenarios (qzlsim SCENARIO --help for one's options)");
    sub->add_flag("--trace", run.trace, "echo the driver's trace messages to stderr");
    for (const CommonOption& o : kCommonOptions) {
        CLI::Option* option = nullptr;
        if ((info.uses & o.use) == 0) {
            const std::string scenario = info.name;
            const std::string name = o.name;
            option = sub->add_option_function<std::string>(
                o.name,
                [scenario, name](const std::string&) {
                    throw CLI::ValidationError(name, "\"" + scenario + "\" does not use " + name +
                                                         "; it is refused rather than ignored (qzlsim " + scenario +
                                                         " --help lists what it takes)");
                },
                "");
            option->expected(0, 1);  // refused with or without its value
            option->group("");       // not shown: the scenario has no such option
        } else if (o.use == kUsesDevice) {
            option = sub->add_option_function<std::string>(
                o.name,
                [&run](const std::string& text) {
                    const std::string error = ParseDeviceId(text, &run.device);
                    if (!error.empty()) {
                        throw CLI::ValidationError("--device", error);
                    }
                },
                o.help);
        } else {
            option = sub->add_option(o.name, *TargetOf(run, o.use), o.help);
            if (o.use == kUsesWorld) {
                option->check(
                    [&run](const std::string& path) -> std::string {
                        std::error_code error;
                        if (std::filesystem::is_directory(path, error)) {
                            return "\"" + path + "\" is a folder; --world takes a world file (TOML)";
                        }
                        if (!std::filesystem::exists(path, error)) {
                            return "no world file \"" + path + "\"";
                        }
                        // Read and validated whole before anything runs, once (a pipe holds its text
                        // for one reader): the first fault, with its line. The run uses what was read.
                        std::string why;
                        std::optional<sim::air::WorldConfig> config = sim::air::LoadWorldFile(path, &why);
                        if (!config) {
                            return why;
                        }
                        run.worldConfig = std::make_shared<const sim::air::WorldConfig>(std::move(*config));
                        return {};
                    });
            } else if (o.use == kUsesFiles) {
                option->check(
                    [](const std::string& path) -> std::string {
                        std::error_code error;
                        if (!std::filesystem::is_directory(path, error)) {
                            return "no folder \"" + path + "\"; --files takes the folder that stands for the platform's "
                                   "file system";
                        }
                        return {};
                    });
            }
        }
        option->type_name(o.value);
    }
    if (info.addOptions != nullptr) {
        info.addOptions(*sub);
    }
    const std::string details = info.details != nullptr ? info.details : "";
    const bool devices = (info.uses & kUsesDevice) != 0;
    sub->footer([details, devices] {
        std::string text = details;
        if (devices) {
            text += (text.empty() ? "" : "\n\n") + DeviceListText();
        }
        return text;
    });
    return sub;
}

// The capture file can be written, found without changing what is there: an existing file is opened
// for writing and left as it is (the run empties it only once every check has passed, so a refused
// command line never costs a file); a new one is created with a file header, flushed (a full device
// shows here) and removed again; a device or a pipe gets the header, as the run will write it. The
// reason when it cannot (a folder, no such folder, no permission, a full device).
std::string CaptureRefusal(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return "--pcap \"" + path + "\" is a folder; it takes the file to write the capture to";
    }
    const bool existing = std::filesystem::exists(path, error);
    if (existing && std::filesystem::is_regular_file(path, error)) {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        if (file == nullptr) {
            return "--pcap: cannot write " + path + ": " + std::strerror(errno);
        }
        std::fclose(file);
        return {};
    }
    std::FILE* file = std::fopen(path.c_str(), existing ? "wb" : "wxb");
    if (file == nullptr) {
        return "--pcap: cannot write " + path + ": " + std::strerror(errno);
    }
    static const unsigned char kHeader[24] = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0};
    errno = 0;
    const bool written = std::fwrite(kHeader, 1, sizeof(kHeader), file) == sizeof(kHeader) && std::fflush(file) == 0;
    const int writeError = errno != 0 ? errno : EIO;
    const bool closed = std::fclose(file) == 0;
    if (!existing) {
        std::filesystem::remove(path, error);  // made by this check: the run creates it again
    }
    if (!written || !closed) {
        return "--pcap: cannot write " + path + ": " + std::strerror(writeError);
    }
    return {};
}

std::string ScenarioList()
{
    std::string text = "Scenarios:\n";
    for (size_t i = 0; i < ScenarioCount(); ++i) {
        const ScenarioInfo& info = ScenarioAt(i);
        char line[256];
        std::snprintf(line, sizeof(line), "  %-10s %s\n", info.name, info.summary);
        text += line;
    }
    return text;
}

}  // namespace
}  // namespace qzlsim

// AddressSanitizer's defaults in a sanitised build, as the test programs have them (tests/support/main.cpp):
// a fresh heap block's first 64 bytes get the 0xbe pattern, not its first 4 KiB. ASAN_OPTIONS overrides it.
extern "C" const char* __asan_default_options()
{
    return "max_malloc_fill_size=64";
}

int main(int argc, char** argv)
{
    using namespace qzlsim;
    // Line by line, also into a pipe: what the program prints and the driver's trace on stderr come
    // out in the order they happened.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    LimitHeapArenas();
    StartCleanup();
    Run run;
    CLI::App app("qzlsim: runs the driver on a simulated chip in a simulated world and prints what it did.\n"
                 "With no scenario it runs the built-in one: boot --device 0x3602.",
                 "qzlsim");
    // Before a scenario's name, or alone (the default scenario); each scenario takes it as well.
    app.add_flag("--trace", run.trace, "echo the driver's trace messages to stderr");
    app.require_subcommand(0, 1);
    for (size_t i = 0; i < ScenarioCount(); ++i) {
        (void)AddScenario(app, ScenarioAt(i), run);
    }
    app.get_formatter()->label("SUBCOMMAND", "SCENARIO");
    app.footer([] { return DeviceListText(); });
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        // A word that names no scenario, or an option that neither the program nor the scenario takes.
        const char* scenario = nullptr;
        for (int i = 1; i < argc && scenario == nullptr; ++i) {
            scenario = FindScenario(argv[i]) != nullptr ? argv[i] : nullptr;
        }
        if (scenario != nullptr) {
            std::fprintf(stderr, "qzlsim %s: %s (qzlsim %s --help lists what it takes)\n", scenario, e.what(), scenario);
        } else if (argv[1][0] != '-') {
            std::fprintf(stderr, "qzlsim: \"%s\" is not a scenario\n%s", argv[1], ScenarioList().c_str());
        } else if (IsCommonOption(argv[1])) {
            std::fprintf(stderr, "qzlsim: %s belongs after a scenario's name, e.g. \"qzlsim boot %s ...\"\n", argv[1],
                         argv[1]);
        } else {
            std::fprintf(stderr, "qzlsim: %s (qzlsim --help lists the options and scenarios)\n", e.what());
        }
        return kExitUsage;
    } catch (const CLI::ValidationError& e) {
        // A refused option or device id: the message says why and what to do.
        std::fprintf(stderr, "qzlsim: %s\n", e.what());
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "qzlsim: %s\n", e.what());
        std::fprintf(stderr, "run \"qzlsim --help\" for the scenarios and their options\n");
        return kExitUsage;
    }
    const ScenarioInfo* chosen = nullptr;
    for (CLI::App* sub : app.get_subcommands()) {
        chosen = FindScenario(sub->get_name());
    }
    if (chosen == nullptr) {
        chosen = FindScenario(kDefaultScenario);
    }
    if (chosen == nullptr || chosen->run == nullptr) {
        std::fprintf(stderr, "qzlsim: no scenario to run\n");
        return kExitUsage;
    }
    run.scenario = chosen->name;
    std::string refusal;
    if (!run.pcap.empty() && !run.world.empty() && SameFile(run.pcap, run.world)) {
        refusal = "--pcap \"" + run.pcap + "\" names the world file (--world): the capture would overwrite it";
    }
    if (refusal.empty() && !run.pcap.empty()) {
        refusal = CaptureRefusal(run.pcap);
    }
    if (refusal.empty() && chosen->check != nullptr) {
        refusal = chosen->check(run);
    }
    if (!refusal.empty()) {
        std::fprintf(stderr, "qzlsim %s: %s\n", chosen->name, refusal.c_str());
        return kExitUsage;
    }
    (void)FactsOf(run.device.id);  // worked out before any device runs (devices.cpp)
    const int result = chosen->run(run);
    std::fflush(stdout);
    return result;
}
