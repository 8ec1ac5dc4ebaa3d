// The sweep: for each scenario and each kind of fault, the N of its plan (Sweep::Plan, from a run
// without a fault that counts its allocations and commands), one run each. The suite runs a few N of
// each scenario's own part; QZL_FAULTS_STRIDE=1 (scripts/faults) runs every N of the plan, and
// QZL_FAULTS_EVERY=1 makes every allocation of the bring-up part of the plan. Each run
// must end clean (sweep.h); the table of what ran is printed as "fault sweep:" lines and recorded as
// test properties.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kshim/host/wifi.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "sweep.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace faults {
namespace {

using kshim::host::ConnectionState;

// ---- the scenarios ------------------------------------------------------------------------------------

const sim::air::Mac kHomeBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
const char kHomeWorld[] =
    "[[ap]]\nname = \"home\"\nssid = \"Home\"\nbssid = \"02:00:00:05:24:07\"\nband = \"5\"\nchannel = 36\n"
    "signal = -50\nphy = [\"ht\", \"vht\"]\npassphrase = \"home network\"\nsecurity = \"wpa2-psk\"\npmf = \"off\"\n";
const uint8_t kRemote[6] = {0x02, 0x00, 0x00, 0x00, 0x0E, 0xC0};  // a host behind the access point
constexpr uint16_t kGroupPort = 1;
constexpr uint16_t kDevicePort = 2;
const char kHotspot[] = "QzHotspot";
const char kHotspotSecret[] = "hotspot secret";

std::vector<uint8_t> OwnAddress(const Node& n)
{
    const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
    return std::vector<uint8_t>(a->PortList[0]->MacAddress, a->PortList[0]->MacAddress + 6);
}

// A scan of every channel by the OS; its completion must come.
bool ScanAll(Rig& rig, Node& n)
{
    kshim::host::ScanParameters scan;
    if (!rig.Step(n.wifi->StartScan(scan) == STATUS_SUCCESS, "scan")) {
        return false;
    }
    // The OS stops waiting for a device that is gone (Rig::Wait): its surprise removal follows.
    if (!rig.Wait([&] { return !n.wifi->ScanRunning(); }, 120000)) {
        rig.findings.push_back("the OS's scan had no completion");
        return rig.Step(false, "scan");
    }
    if (rig.AnyGone()) {
        return rig.Step(false, "scan");
    }
    return rig.Step(n.wifi->LastScanStatus() == STATUS_SUCCESS && NT_SUCCESS(n.wifi->RefreshBssList()), "scan");
}

// The OS connects to this network with the passphrase; true once the link is up and keyed.
bool Join(Rig& rig, Node& n, const char* ssid, const char* passphrase)
{
    if (!ScanAll(rig, n)) {
        return false;
    }
    kshim::host::ConnectParameters c;
    c.ssid.assign(ssid, ssid + std::strlen(ssid));
    c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.passphrase = passphrase;
    if (!rig.Step(n.wifi->Connect(c) == STATUS_SUCCESS, "connect")) {
        return false;
    }
    if (!rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("the OS's connect had no completion");
        return rig.Step(false, "connect");
    }
    if (!rig.Step(n.wifi->Connection().state == ConnectionState::Connected, "link")) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000),
                    "4-way handshake");
}

// Bring-up of the device with its station port, then its removal.
bool BringUpAndRemoval(Rig& rig) { return rig.BringUp(); }

// A WPA2-PSK connection, and data to a host behind the access point and its echo back.
bool SecuredConnection(Rig& rig)
{
    if (!rig.BringUp()) {
        return false;
    }
    rig.World().FindAccessPoint(kHomeBssid)->SetEchoData(true);
    Node& n = rig.At(0);
    if (!Join(rig, n, "Home", "home network")) {
        return false;
    }
    const std::vector<std::string> payloads = {"first payload", "second payload"};
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& p : payloads) {
        std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
        f.insert(f.end(), kHomeBssid.begin(), kHomeBssid.end());
        const std::vector<uint8_t> own = OwnAddress(n);
        f.insert(f.end(), own.begin(), own.end());
        f.insert(f.end(), kRemote, kRemote + 6);
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5});
        f.insert(f.end(), p.begin(), p.end());
        frames.push_back(f);
    }
    if (!rig.Step(n.wifi->SendData(frames) == frames.size(), "send")) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->WaitReceivedData(payloads.size(), 0); }, 5000),
                    "echo");
}

// The OS's Wi-Fi Direct device and group-owner port, as a hotspot or a group is started on.
bool GroupPorts(Rig& rig, Node& n)
{
    if (!rig.Step(NT_SUCCESS(rig.Os().CreateWifiDirectDevice(n.device, kDevicePort)), "Wi-Fi Direct device") ||
        !rig.Task(n, n.wifi->SetOperationMode(0x8, kDevicePort), kshim::host::kWdiTaskChangeOperationMode,
                  "device mode") ||
        !rig.Step(NT_SUCCESS(rig.Os().CreateAdapter(n.device, kGroupPort, WIFI_ADAPTER_WLAN_SOFTAP)), "group adapter")) {
        return false;
    }
    return rig.Task(n, n.wifi->SetOperationMode(0x20, kGroupPort), kshim::host::kWdiTaskChangeOperationMode,
                    "group-owner mode");
}

// A hotspot (WPA2-PSK, channel 6) on the first device, and the second device joins it.
bool SoftApWithStation(Rig& rig)
{
    if (!rig.BringUp() || !GroupPorts(rig, rig.At(0))) {
        return false;
    }
    Node& ap = rig.At(0);
    rig.hotspot = std::make_unique<kshim::host::SoftApService>(rig.Os(), ap.device, *ap.wifi);
    kshim::host::SoftApSettings s;
    s.portId = kGroupPort;
    s.ssid.assign(kHotspot, kHotspot + sizeof(kHotspot) - 1);
    s.channel = 6;
    s.passphrase = kHotspotSecret;
    if (!rig.Step(rig.hotspot->Start(s) == STATUS_SUCCESS, "hotspot start")) {
        return false;
    }
    kshim::host::SoftApService* hotspot = rig.hotspot.get();
    rig.Round().Add([hotspot] { hotspot->Poll(); });
    if (!Join(rig, rig.At(1), kHotspot, kHotspotSecret)) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return rig.hotspot->KeyedStations() == 1; }, 20000),
                    "station keyed");
}

// The group owner's start: the OS's start-AP task on the group-owner port (WPA2-PSK, CCMP, channel 6).
bool GroupOwnerStart(Rig& rig)
{
    if (!rig.BringUp() || !GroupPorts(rig, rig.At(0))) {
        return false;
    }
    const char ssid[] = "DIRECT-qz-group";
    kshim::host::SoftApSettings settings;
    settings.portId = kGroupPort;
    settings.ssid.assign(ssid, ssid + sizeof(ssid) - 1);
    settings.channel = 6;
    settings.passphrase = "group passphrase";  // WPA2-PSK with CCMP
    Node& n = rig.At(0);
    return rig.Task(n, kshim::host::SendStartAp(*n.wifi, settings), kshim::host::kWdiTaskStartAp, "group start");
}

std::string DevicesWorld(uint16_t first, uint16_t second)
{
    char text[160];
    std::snprintf(text, sizeof(text),
                  "name = \"hotspot\"\n[[device]]\nid = \"hotspot\"\nchip = 0x%04x\n[[device]]\nid = \"laptop\"\nchip = 0x%04x\n",
                  first, second);
    return text;
}

enum class Which { BringUp, Connection, SoftAp, GroupOwner };

Scenario Make(Which which, uint16_t chip)
{
    const uint16_t other = chip == 0x3502 ? 0x3602 : 0x3502;
    switch (which) {
    case Which::BringUp:
        return {"bring-up and removal", "name = \"empty\"\n", {chip}, BringUpAndRemoval};
    case Which::Connection:
        return {"secured connection with traffic", kHomeWorld, {chip}, SecuredConnection};
    case Which::SoftAp:
        return {"soft AP with a station", DevicesWorld(chip, other), {chip, other}, SoftApWithStation};
    case Which::GroupOwner:
        return {"group-owner start", "name = \"go\"\n", {chip}, GroupOwnerStart};
    }
    return {};
}

// ---- the sweep ----------------------------------------------------------------------------------------

// A whole number from the environment; 0 when unset.
unsigned EnvNumber(const char* name)
{
    const char* given = std::getenv(name);
    return given != nullptr && std::atoi(given) > 0 ? static_cast<unsigned>(std::atoi(given)) : 0;
}

// The run under way, printed when a sanitizer ends the program or a run hangs.
char g_run[256];

void PrintRun() { std::fprintf(stderr, "fault sweep: the run under way: %s\n", g_run); }

// Ends the program when a run takes longer than its limit of host time (a hang).
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!stop_) {
                  if (deadline_ != std::chrono::steady_clock::time_point{} &&
                      std::chrono::steady_clock::now() > deadline_) {
                      std::fprintf(stderr, "fault sweep: HANG\n");
                      PrintRun();
                      std::abort();
                  }
                  changed_.wait_for(lock, std::chrono::seconds(1));
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Arm(std::chrono::seconds limit)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = limit.count() == 0 ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now() + limit;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

struct Case {
    Which which;
    uint16_t chip;
    size_t runs;  // runs of the suite (spread over the plan)
    // A command of the scenario's own part whose faults the suite always runs (a row that found a
    // fault): a text of the firmware's note of it; none: nullptr.
    const char* pin;
};

void PrintTo(const Case& c, std::ostream* os) { *os << static_cast<int>(c.which) << "/" << std::hex << c.chip; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    char name[16];
    std::snprintf(name, sizeof(name), "Chip%04X", static_cast<unsigned>(info.param.chip));
    return name;
}

class Sweep : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qzl-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(PrintRun);
#endif
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The N of the runs, and from which N on the scenario's own part (after the bring-up) begins.
    // Every command. The allocations of the scenario's own part and of the removal all; of the
    // bring-up's (tens of thousands: rings and pools made block by block in loops) each distinct
    // request, a tag and size, fails at its first, second and last time (with `everyAllocation`,
    // QZL_FAULTS_EVERY=1, every one of them). A few N beyond the counts: periodic work adds requests
    // now and then.
    struct Planned {
        std::vector<unsigned> n;
        unsigned ownFrom = 0;
    };
    static Planned Plan(Kind kind, const Rig& counted, bool everyAllocation)
    {
        Planned plan;
        if (kind != Kind::Allocation) {
            plan.ownFrom = counted.bringUpCommands + 1;
            for (unsigned n = 1; n <= counted.commands + counted.commands / 10 + 1; ++n) {
                plan.n.push_back(n);
            }
            return plan;
        }
        const std::vector<std::string>& r = counted.requests;
        const size_t own = std::min<size_t>(counted.bringUpAllocations, r.size());
        plan.ownFrom = static_cast<unsigned>(own) + 1;
        std::map<std::string, std::vector<size_t>> seen;
        for (size_t i = 0; i < own; ++i) {
            seen[r[i]].push_back(i);
        }
        std::set<size_t> chosen;
        for (size_t i = 0; everyAllocation && i < own; ++i) {
            chosen.insert(i);
        }
        for (const auto& [request, at] : seen) {
            chosen.insert(at.front());
            chosen.insert(at.size() > 1 ? at[1] : at.front());
            chosen.insert(at.back());
        }
        for (size_t i = own; i < r.size() + 3; ++i) {
            chosen.insert(i);
        }
        for (size_t i : chosen) {
            plan.n.push_back(static_cast<unsigned>(i + 1));
        }
        return plan;
    }

    void Run(Kind kind)
    {
        const Case& c = GetParam();
        const Scenario scenario = Make(c.which, c.chip);
        Planned plan;
        std::vector<std::string> pinNotes;
        std::vector<std::string> requests;
        {
            // Without a fault the scenario runs to its end; its requests are counted.
            Rig rig(root_, scenario.world, scenario.chips);
            rig.Arm(kind, 0);
            const bool done = scenario.run(rig);
            const std::vector<std::string> findings = rig.Finish();
            plan = Plan(kind, rig, EnvNumber("QZL_FAULTS_EVERY") != 0);
            pinNotes = rig.commandNotes;
            requests = rig.requests;
            ASSERT_TRUE(done) << scenario.name << " stopped without a fault at: " << rig.stoppedAt;
            for (const std::string& f : findings) {
                ADD_FAILURE() << scenario.name << " without a fault: " << f;
            }
        }
        // The suite runs about `c.runs` of them, spread over the scenario's own part (the bring-up's are
        // the bring-up scenario's); QZL_FAULTS_STRIDE=k runs every k-th of all, from the plan's
        // QZL_FAULTS_OFFSET-th on (k processes with offsets 0..k-1 share a plan), skipping the N below
        // QZL_FAULTS_FROM (to go on after a run that ended the program).
        const unsigned stride = EnvNumber("QZL_FAULTS_STRIDE");
        std::vector<unsigned> chosen;
        if (stride > 0) {
            for (size_t i = EnvNumber("QZL_FAULTS_OFFSET"); i < plan.n.size(); i += stride) {
                if (plan.n[i] >= EnvNumber("QZL_FAULTS_FROM")) {
                    chosen.push_back(plan.n[i]);
                }
            }
        } else {
            std::vector<unsigned> pool;
            for (unsigned n : plan.n) {
                if (c.which == Which::BringUp || n >= plan.ownFrom) {
                    pool.push_back(n);
                }
            }
            const size_t stride = std::max<size_t>(1, (pool.size() + c.runs - 1) / c.runs);
            for (size_t i = 0; i < pool.size(); i += stride) {
                chosen.push_back(pool[i]);
            }
            if (kind != Kind::Allocation && c.pin != nullptr) {
                bool found = false;
                for (size_t i = plan.ownFrom - 1; i < pinNotes.size() && !found; ++i) {
                    if (pinNotes[i].find(c.pin) != std::string::npos) {
                        found = true;
                        if (std::find(chosen.begin(), chosen.end(), i + 1) == chosen.end()) {
                            chosen.push_back(static_cast<unsigned>(i + 1));
                        }
                    }
                }
                EXPECT_TRUE(found) << "no command of the scenario's own part is noted \"" << c.pin << "\"";
            }
        }
        unsigned runs = 0, fired = 0, stopped = 0, unclean = 0;
        const auto started = std::chrono::steady_clock::now();
        Watchdog watchdog;
        for (const unsigned n : chosen) {
            // What the run without a fault asked for at this N names the run's fault for a reader.
            const std::vector<std::string>& asked = kind == Kind::Allocation ? requests : pinNotes;
            std::snprintf(g_run, sizeof(g_run), "%s, chip %04X, %s %u (%s)", scenario.name, c.chip, KindName(kind), n,
                          n <= asked.size() ? asked[n - 1].c_str() : "beyond the run without a fault");
            SCOPED_TRACE(g_run);
            watchdog.Arm(std::chrono::seconds(300));
            Rig rig(root_, scenario.world, scenario.chips);
            rig.Arm(kind, n);
            const bool done = scenario.run(rig);
            const bool hit = rig.Fired();
            const std::vector<std::string> findings = rig.Finish();
            watchdog.Arm(std::chrono::seconds(0));
            ++runs;
            fired += hit ? 1 : 0;
            stopped += done ? 0 : 1;
            unclean += findings.empty() ? 0 : 1;
            if (!hit && !done) {
                ADD_FAILURE() << "stopped at \"" << rig.stoppedAt << "\" with no fault";
            }
            for (const std::string& f : findings) {
                ADD_FAILURE() << f;
            }
        }
        g_run[0] = '\0';
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        char line[400];
        std::snprintf(line, sizeof(line),
                      "fault sweep: %s | chip %04X | %s | N 1..%u (own part from %u), %zu planned | runs %u (N %u..%u), "
                      "fired %u, stopped %u, unclean %u | %lld s",
                      scenario.name, c.chip, KindName(kind), plan.n.empty() ? 0 : plan.n.back(), plan.ownFrom,
                      plan.n.size(), runs, chosen.empty() ? 0 : *std::min_element(chosen.begin(), chosen.end()),
                      chosen.empty() ? 0 : *std::max_element(chosen.begin(), chosen.end()), fired, stopped, unclean,
                      seconds);
        std::printf("%s\n", line);
        RecordProperty("sweep", line);
    }

    std::string root_;
};

class Allocation : public Sweep {};
class LostAnswer : public Sweep {};
class Removal : public Sweep {};

TEST_P(Allocation, EveryRunEndsClean) { Run(Kind::Allocation); }
TEST_P(LostAnswer, EveryRunEndsClean) { Run(Kind::LostAnswer); }
TEST_P(Removal, EveryRunEndsClean) { Run(Kind::Removal); }

#define QZL_SWEEP(prefix, which, runs, pin)                                                                    \
    INSTANTIATE_TEST_SUITE_P(prefix, Allocation,                                                                 \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, LostAnswer,                                                                 \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, Removal,                                                                    \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName)

QZL_SWEEP(BringUp, Which::BringUp, 2, nullptr);
QZL_SWEEP(Connection, Which::Connection, 2, nullptr);
QZL_SWEEP(SoftAp, Which::SoftAp, 2, nullptr);
// The channel request of the start: a lost answer brings no grant, and the start must still end.
QZL_SWEEP(GroupOwner, Which::GroupOwner, 2, "channel granted");

}  // namespace
}  // namespace faults
