// A device the driver really runs: loaded and started by the stand-in's OS on a simulated chip with its
// whole firmware, its radio in a world of one WPA2-PSK access point (HE, a TWT responder that accepts),
// the station port created by the OS, which scans and connects through its Wi-Fi service (4-way
// handshake and keys included). Built once per process and per chip on first use (a target brings its
// devices up before its first input: QZLFUZZ_BEFORE_FIRST_INPUT in fuzz/fuzz_support.h), with the Wi-Fi
// Direct device port (2) and the group-owner port (1) the OS makes beside the station; the targets
// then feed their inputs to the running driver through the OS's requests or the chip's rings and wait
// until every thread of the simulation is idle again. What an input leaves behind stays for the next one, as on a running device.
//
// The clock is automatic: time stands while the target runs and moves on to the next deadline only
// while it waits (for a request's completion); a wait for the simulation is bounded on that clock
// (After), not by the host's.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <vector>

#include "air/timeline.h"
#include "air/world.h"
#include "chip/chip.h"
#include "chip/rx_build.h"
#include "fw/datapath.h"
#include "fw/events.h"
#include "fw/image_builder.h"
#include "fw/ram.h"
#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/os.h"
#include "kshim/host/registry.h"
#include "kshim/host/wait.h"
#include "kshim/host/wifi.h"
#include "kshim/host/wifi_service.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"

// A coverage build's writer of its counters (none in the fuzz preset).
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

namespace qzlfuzz {

// The harness's own timing of an input's steps: with QZLFUZZ_PHASE_TIMES set in the environment, a
// target's Phase scopes add up the host time of each named step, and the totals (microseconds per
// input, and how many inputs took the step) go to the standard error when the process ends.
class PhaseTimes {
public:
    static bool On()
    {
        static const bool on = std::getenv("QZLFUZZ_PHASE_TIMES") != nullptr;
        return on;
    }
    static void Add(const char* name, uint64_t ns)
    {
        for (Entry& e : Entries()) {
            if (e.name == name || e.name == nullptr) {
                e.name = name;
                e.ns += ns;
                ++e.count;
                return;
            }
        }
    }
    static void Print()
    {
        if (!On()) {
            return;
        }
        // The target's scope of the whole input is the step "input".
        uint64_t inputs = 1;
        for (const Entry& e : Entries()) {
            if (e.name != nullptr && std::strcmp(e.name, "input") == 0 && e.count != 0) {
                inputs = e.count;
            }
        }
        std::fprintf(stderr, "phase times over %llu inputs (us per input, inputs that took the step):\n",
                     static_cast<unsigned long long>(inputs));
        for (const Entry& e : Entries()) {
            if (e.name != nullptr) {
                std::fprintf(stderr, "  %-24s %10.1f %10llu\n", e.name, static_cast<double>(e.ns) / 1000.0 / inputs,
                             static_cast<unsigned long long>(e.count));
            }
        }
    }

private:
    struct Entry {
        const char* name = nullptr;
        uint64_t ns = 0;
        uint64_t count = 0;
    };
    static std::array<Entry, 16>& Entries()
    {
        static std::array<Entry, 16> entries{};
        return entries;
    }
};

// Times the rest of its scope as the step `name` (a string literal) when PhaseTimes is on; a target
// times its whole input as "input".
class Phase {
public:
    explicit Phase(const char* name) : name_(PhaseTimes::On() ? name : nullptr)
    {
        if (name_ != nullptr) {
            start_ = std::chrono::steady_clock::now();
        }
    }
    ~Phase()
    {
        if (name_ != nullptr) {
            PhaseTimes::Add(name_, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             std::chrono::steady_clock::now() - start_)
                                                             .count()));
        }
    }
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

private:
    const char* name_;
    std::chrono::steady_clock::time_point start_;
};

namespace live {

// The driver's service key with its parameters, and an empty device configuration.
inline const char kRegistry[] = R"(
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\wdrvcx]
ImagePath=sz:"\SystemRoot\System32\drivers\qzlwlan.sys"
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\wdrvcx\Parameters]
[@device]
)";

inline const char kSsid[] = "FuzzNet";
constexpr uint32_t kChannel = 36;  // the access point's, as kWorld says
constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x05, 0x95, 0x0c};
inline const char kWorld[] = R"([[ap]]
name = "fuzz"
ssid = "FuzzNet"
bssid = "02:00:00:05:95:0c"
band = "5"
channel = 36
signal = -45
phy = ["ht", "vht", "he"]
security = "wpa2-psk"
passphrase = "fuzzing secret"
twt = "accept"
)";

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "live device: %s\n", what);
    std::abort();
}

// The folder the process made as the stand-in's file root (removed when the process ends).
inline std::string& FileRoot()
{
    static std::string* root = new std::string();
    return *root;
}

// Keeps every thread of the process, and so every thread it starts from now on (a new thread takes its
// creator's processors), to one processor: the one given by QZLFUZZ_CPU, else the one the process runs
// on now. A running device is a chain of hand-offs between the simulation's threads (the target's, the
// firmware's, the interrupt and deferred-routine threads, the driver's own), one running at a time:
// on one processor a hand-off is a switch on that processor's queue as the waker blocks, across
// processors a wake-up of another processor and a wait for its turn, which on a busy machine is most
// of an input's time (`ap_rx`: a wait for rest of 371 us against 55 us, side by side at a load of
// 28-31; `twt_teardown`: 883 us against 86 us).
inline void KeepToOneProcessor()
{
    int cpu = -1;
    if (const char* chosen = std::getenv("QZLFUZZ_CPU"); chosen != nullptr && *chosen != 0) {
        cpu = std::atoi(chosen);
    } else {
        cpu = sched_getcpu();
    }
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::error_code error;
    for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        if (tid > 0) {
            (void)sched_setaffinity(tid, sizeof(one), &one);
        }
    }
}

// What every device of the process shares: the OS with the driver loaded, the registry, the file root
// with the firmware packages, the world.
struct Host {
    kshim::host::Os os;
    std::unique_ptr<sim::air::World> world;

    Host()
    {
        KeepToOneProcessor();
        kshim::host::ResetDefaults();
        kshim::host::TraceSetEcho(0);
        kshim::host::TraceSetLevel(0);
        kshim::host::RegistryClear();
        std::string error;
        if (!kshim::host::RegistryLoadText(kRegistry, &error)) {
            Fail(error.c_str());
        }
        // The second generation has no 6 GHz plans of its own; neither chip needs a power-limit file.
        kshim::host::RegistrySetDword("@device", "Country6GEn", 0);
        char pattern[] = "/tmp/qzl-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            Fail("no file root");
        }
        kshim::host::FilesSetRoot(pattern);
        FileRoot() = pattern;
        world = sim::air::World::FromText(kWorld, &error);
        if (!world) {
            Fail(error.c_str());
        }
        kshim::host::ClockSetAuto(1);
        if (os.Load(DriverEntry, u"wdrvcx") != STATUS_SUCCESS) {
            Fail("the driver did not load");
        }
        // The driver's threads run until the process ends: it ends before the stand-in's own statics
        // are destroyed under them (a target's run ends with exit; its findings are written by then).
        std::atexit([] {
            if (__llvm_profile_write_file != nullptr) {
                (void)__llvm_profile_write_file();  // a coverage build's counters
            }
            PhaseTimes::Print();
            std::fflush(stdout);
            std::fflush(stderr);
            std::error_code ignored;
            std::filesystem::remove_all(FileRoot(), ignored);  // the process's file root goes with it
            std::_Exit(0);
        });
    }
};

inline Host& TheHost()
{
    static Host* host = new Host();
    return *host;
}

}  // namespace live

// The receive descriptor's fields that the frame targets take from their control bytes: the sender's
// WLAN index by bits 4-5 of `mode` (`known`, none, `chosen`, `known`), the fragment flag (bit 7); from
// `frameByte`, the TID (bits 0-3), the A-MSDU position (bits 4-5), the translated flag (bit 6) and
// whether the hardware decrypted the frame (bit 7: security mode 4, key index by `chosen`).
inline sim::chip::RxdFields RxdFieldsOf(uint8_t mode, uint8_t frameByte, uint8_t chosen, uint8_t known,
                                        uint8_t bssIndex)
{
    sim::chip::RxdFields f;
    const uint8_t sender[4] = {known, 255, chosen, known};
    f.wlanIndex = sender[(mode >> 4) & 3];
    f.bssIndex = bssIndex;
    f.fragment = (mode & 0x80) != 0;
    f.tid = frameByte & 0x0F;
    f.amsduPosition = (frameByte >> 4) & 3;
    f.translated = (frameByte & 0x40) != 0;
    if ((frameByte & 0x80) != 0) {
        f.securityMode = 4;
        f.keyIndex = chosen & 3;
    }
    return f;
}

class LiveDevice {
public:
    // The device of this chip (0x3502 or 0x3602), started and connected on its first use.
    static LiveDevice& Of(USHORT deviceId)
    {
        LiveDevice*& d = Devices()[HalIsThirdGeneration(deviceId) ? 1 : 0];
        if (d == nullptr) {
            d = new LiveDevice(deviceId);
        }
        return *d;
    }

    kshim::host::Os& Os() { return live::TheHost().os; }
    kshim::host::OsDevice* Device() { return device_; }
    MP_ADAPTER* Adapter() { return QZCxGetAdapter(device_->Handle()); }
    sim::fw::ChipFirmware& Firmware() { return *firmware_; }
    sim::chip::Chip& Chip() { return *chip_; }
    kshim::host::WifiService& Wifi() { return *wifi_; }
    sim::chip::RxdGeneration Generation() const { return generation_; }
    const uint8_t* Own() const { return own_; }
    static const uint8_t* Bssid() { return live::kBssid; }
    static constexpr uint16_t kGroupOwnerPort = 1;
    static constexpr uint16_t kDevicePort = 2;
    // The WLAN index of the access point's station entry, as the link-up left it.
    uint8_t ApWlanIndex() const { return apWlanIndex_; }

    // The stand-in's clock `ms` milliseconds from now: the bound of a wait for what the simulation does,
    // which the automatic clock reaches as soon as nothing else is left to happen before it (a bound of
    // the host's time would let the clock run on through the periodic work meanwhile).
    static int64_t After(int64_t ms) { return kshim::host::ClockNow() + ms * 10000; }

    // Waits until every thread of the simulation is blocked (what the input caused is done). A wait for
    // rest is a hand-off to the clock's thread and back. When no thread became runnable since the
    // simulation last came to rest (the stand-in's progress count stands) and only the target's own
    // thread runs, the simulation is still at rest and the target goes on at once: after an input's
    // frame has settled, the OS's look at its queues and records mostly wakes nothing.
    static void Settle()
    {
        uint64_t& restEpoch = RestEpoch();
        if (restEpoch != kNoRest && kshim::host::ProgressEpoch() == restEpoch && kshim::host::SimThreadsRunning() == 1) {
            return;
        }
        Phase phase("settle: wait for rest");
        if (!kshim::host::WaitIdle(20000)) {
            live::Fail("the simulation does not come to rest");
        }
        // (A thread that woke by itself since the wait ended counts itself running: then the next
        // Settle waits.)
        restEpoch = kshim::host::SimThreadsRunning() == 1 ? kshim::host::ProgressEpoch() : kNoRest;
    }

    // After an input: the simulation at rest with no more work scheduled than when the last input
    // ended, what the OS received taken, the indications, the OS's record of its steps, the firmware's
    // record of its commands, the radio's record of the frames it handed to the driver and the frames
    // the world's access point recorded as sent forgotten. What an input allocated and kept makes
    // libFuzzer run the input twice more and look for a leak over the whole heap, most of an input's
    // time; so for every device of the process, not only the input's: while an input waits on the
    // clock, the other device's periodic work runs too.
    //
    // The clock stands while the target runs, so what the input set going for a later moment would
    // wait for the next input that moves the clock, holding what it allocated: a frame held for the
    // air while the chip's last frame is still on it (and every later frame of its channel behind
    // it), a transmit-done report written when the frame has left the air (and the OS's packet it
    // completes), an access point's answer, a beacon the radio heard in a listen window and delivers
    // later (up to a listen window, 100 ms, ahead), the next beacon of a BSS made anew. The clock runs
    // on until no more work is left (`ScheduledWork`) than when the last input ended, at most 200 ms
    // of it.
    // `atRest`: the target let the simulation come to rest and started nothing since (each wait for
    // rest is a hand-off to the clock's thread and back).
    void EndInput(bool atRest = false)
    {
        Phase phase("end input");
        if (!atRest) {
            Settle();
        }
        size_t& pendingBetweenInputs = PendingBetweenInputs();
        if (pendingBetweenInputs != kNoneKnown && ScheduledWork() > pendingBetweenInputs) {
            Phase runOn("run on to scheduled work");
            const int64_t bound = After(200);
            uint64_t epoch = kshim::host::ProgressEpoch();
            while (ScheduledWork() > pendingBetweenInputs) {
                if (kshim::host::WaitProgress(&epoch, bound, std::chrono::steady_clock::now() + std::chrono::seconds(20)) !=
                    kshim::host::Progress::Settled) {
                    break;
                }
            }
            Settle();
        }
        for (LiveDevice* any : Devices()) {
            if (any != nullptr) {
                any->ForgetRecords();
            }
        }
        for (const std::unique_ptr<sim::air::AccessPoint>& ap : live::TheHost().world->AccessPoints()) {
            ap->ClearRecordedFrames();
        }
        kshim::host::WifiClearIndications();
        pendingBetweenInputs = ScheduledWork();
    }

    // An event of the firmware's RAM code (an answer of `id` with its body) raised on the event ring as
    // the firmware raises its own.
    void FirmwareRaises(uint8_t id, const std::vector<uint8_t>& body)
    {
        sim::fw::EventHeader header;
        header.id = id;
        firmware_->Ram().Raise(sim::fw::EncodeRamEvent(chip_->model().generation, header, body));
    }

    // The frame written into the chip's frame ring with the generation's descriptor (EndInput waits
    // until the driver took it).
    void Receive(const std::vector<uint8_t>& frame, const sim::chip::RxdFields& fields)
    {
        Phase phase("receive");
        firmware_->Data().Receive(frame, fields);
        if (!firmware_->Data().WaitDelivered(20000)) {
            live::Fail("the frame ring stays full");
        }
    }

    // Inputs that are the OS's own requests may take the station off its network, turn the radio off
    // or make the port something else: the OS puts it back as it was (radio on, station mode, the
    // connection) when it finds the station not connected. It seeks the network it was on where it
    // was, on its channel (a scan of every channel moves the clock through seconds of the world's and
    // the driver's periodic work, tens of milliseconds of the host's), and every channel only when
    // that finds nothing. False when it could not.
    bool Reconnect()
    {
        wifi_->Poll();
        if (wifi_->Connection().state == kshim::host::ConnectionState::Connected) {
            return true;
        }
        if (wifi_->TaskRunning() != 0) {
            (void)wifi_->WaitTask(10000);
        }
        (void)wifi_->SetRadio(true);
        (void)wifi_->WaitTask(10000);
        (void)wifi_->SetOperationMode(kshim::host::kWdiOperationModeStation);
        (void)wifi_->WaitTask(10000);
        return (TryConnect(true) || TryConnect(false)) && ReadLink();
    }

private:
    // The simulation's work left for a later time: the items of the world's and the chips' timelines,
    // the timed tasks of every device's firmware thread and the events its firmware has yet to write
    // (an answer's delay, a transmit-done report written when the frame has left the air).
    static size_t ScheduledWork()
    {
        size_t n = sim::air::Timeline::PendingEverywhere();
        for (LiveDevice* any : Devices()) {
            if (any != nullptr) {
                n += any->chip_->FirmwareThread().Pending() + any->firmware_->Ram().Events().Waiting() +
                     any->firmware_->Data().Waiting();
            }
        }
        return n;
    }

    // The count of scheduled work when the last input ended (kNoneKnown before the first).
    static constexpr size_t kNoneKnown = ~size_t{0};
    static size_t& PendingBetweenInputs()
    {
        static size_t pending = kNoneKnown;
        return pending;
    }

    // The stand-in's progress count when the simulation last came to rest (kNoRest: not known).
    static constexpr uint64_t kNoRest = ~0ull;
    static uint64_t& RestEpoch()
    {
        static uint64_t epoch = kNoRest;
        return epoch;
    }

    // The process's devices: the second generation's, the third generation's.
    static std::array<LiveDevice*, 2>& Devices()
    {
        static std::array<LiveDevice*, 2> devices{};
        return devices;
    }

    // What this device's OS service, firmware and radio recorded of the input.
    void ForgetRecords()
    {
        Phase phase("forget records");
        wifi_->Poll();
        (void)wifi_->TakeReceivedData();
        wifi_->ClearSteps();
        firmware_->Ram().ClearRecords();
        firmware_->Ram().Scan().ClearRecord();  // every beacon the radio handed to the driver, among others
        firmware_->Ram().Beacons().ClearSent();  // the beacons the chip sent for the group owner
    }

    explicit LiveDevice(USHORT deviceId)
    {
        live::Host& host = live::TheHost();
        generation_ = deviceId == 0x3502 ? sim::chip::RxdGeneration::Second : sim::chip::RxdGeneration::Third;
        chip_ = std::make_unique<sim::chip::Chip>(deviceId);
        firmware_ = std::make_unique<sim::fw::ChipFirmware>(*chip_);
        std::vector<sim::fw::NamedImage> images = sim::fw::StandardImages(HalChipCodeOfDeviceId(deviceId));
        if (!sim::fw::WritePackage(images)) {
            live::Fail("no firmware package");
        }
        firmware_->Expect(images);
        kshim::host::DeviceConfig config;
        config.pci = chip_.get();
        device_ = host.os.AddDevice(config);
        if (device_ == nullptr || device_->AddStatus() != STATUS_SUCCESS) {
            live::Fail("the device was not added");
        }
        host.world->Attach(*firmware_);
        if (host.os.Start(device_) != STATUS_SUCCESS ||
            host.os.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION) != STATUS_SUCCESS) {
            live::Fail("the device did not start");
        }
        kshim::host::WifiClearIndications();
        wifi_ = std::make_unique<kshim::host::WifiService>(host.os, device_);
        (void)wifi_->SetOperationMode(kshim::host::kWdiOperationModeStation);
        (void)wifi_->WaitTask(10000);
        Connect();
        if (host.os.CreateWifiDirectDevice(device_, kDevicePort) != STATUS_SUCCESS ||
            wifi_->SetOperationMode(0x8, kDevicePort) != STATUS_SUCCESS || !wifi_->WaitTask(10000) ||
            host.os.CreateAdapter(device_, kGroupOwnerPort, WIFI_ADAPTER_WLAN_SOFTAP) != STATUS_SUCCESS ||
            wifi_->SetOperationMode(0x20, kGroupOwnerPort) != STATUS_SUCCESS || !wifi_->WaitTask(10000)) {
            live::Fail("the Wi-Fi Direct ports were not made");
        }
        if (!ReadLink()) {
            live::Fail("no station entry of the access point");
        }
        EndInput();
    }

    void Connect()
    {
        if (!TryConnect()) {
            live::Fail("the station did not connect");
        }
    }

    // Read only: the station's address and the index the link-up gave the access point's entry.
    bool ReadLink()
    {
        MP_PORT* station = Adapter()->PortList[0];
        std::memcpy(own_, station->MacAddress, 6);
        PMAC_TABLE_ENTRY ap = MacTableLookup(Adapter(), station, live::kBssid);
        if (ap == nullptr) {
            return false;
        }
        apWlanIndex_ = ap->WlanIdx;
        return true;
    }

    // Scans (the network's channel only, or every channel) and connects.
    bool TryConnect(bool ownChannel = false)
    {
        kshim::host::ScanParameters scan;
        if (ownChannel) {
            scan.ssids = {std::vector<uint8_t>(live::kSsid, live::kSsid + std::strlen(live::kSsid))};
            scan.bands = {{kshim::host::kWdiBand5G, {live::kChannel}}};
        }
        if (wifi_->StartScan(scan) != STATUS_SUCCESS || !wifi_->WaitScanComplete(20000) ||
            !NT_SUCCESS(wifi_->RefreshBssList())) {
            return false;
        }
        kshim::host::ConnectParameters p;
        p.ssid.assign(live::kSsid, live::kSsid + std::strlen(live::kSsid));
        p.authAlgorithms = {7};  // WPA2-PSK
        p.unicastCiphers = {4};  // CCMP
        p.multicastCiphers = {4};
        p.passphrase = "fuzzing secret";
        return wifi_->Connect(p) == STATUS_SUCCESS && wifi_->WaitTask(30000) &&
               wifi_->Connection().state == kshim::host::ConnectionState::Connected && wifi_->WaitHandshake(20000);
    }

    std::unique_ptr<sim::chip::Chip> chip_;
    std::unique_ptr<sim::fw::ChipFirmware> firmware_;
    kshim::host::OsDevice* device_ = nullptr;
    std::unique_ptr<kshim::host::WifiService> wifi_;
    sim::chip::RxdGeneration generation_ = sim::chip::RxdGeneration::Second;
    uint8_t own_[6] = {};
    uint8_t apWlanIndex_ = 255;
};

}  // namespace qzlfuzz
