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

#include "air/access_point.h"
#include "air/traffic.h"
#include "air/world_file.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/pci_device.h"
#include "kshim/host/wake.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "direct_pair.h"
#include "support/chip_name.h"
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
    if (*passphrase != '\0') {
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = passphrase;
    }
    if (!rig.Step(n.wifi->Connect(c) == STATUS_SUCCESS, "connect")) {
        return false;
    }
    if (!rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("the OS's connect had no completion");
        return rig.Step(false, "connect");
    }
    const std::optional<NTSTATUS> status = n.wifi->TaskStatus(kshim::host::kWdiTaskConnect);
    const bool connected = n.wifi->Connection().state == ConnectionState::Connected;
    if (status && *status == STATUS_SUCCESS && !connected && !rig.AnyGone()) {
        rig.findings.push_back("the connect completed with success and the OS is not connected");
    }
    if (!rig.Step(connected, "link")) {
        return false;
    }
    return *passphrase == '\0' || rig.Step(rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000),
                                           "4-way handshake");
}

// The OS connects again after a run whose fault fired, the fault taken away: its running task ends
// first, a link left up is disconnected; then the scan and the connect must work.
bool JoinAgain(Rig& rig, const char* ssid, const char* passphrase)
{
    Node& n = rig.At(0);
    if (n.wifi == nullptr) {
        return true;  // the scenario stopped before the OS's service existed
    }
    if (!rig.Wait([&] { return n.wifi->TaskRunning() == 0 && !n.wifi->ScanRunning(); }, 120000)) {
        rig.findings.push_back("a task of the OS had no completion before the connect again");
        return false;
    }
    // As the OS does, a connect that failed is tried again (a recovery the fault started may still
    // be under way): three tries, 10 s apart.
    for (int attempt = 1;; ++attempt) {
        if (n.wifi->Connection().state != ConnectionState::Disconnected) {
            if (!rig.Task(n, n.wifi->Disconnect(), kshim::host::kWdiTaskDisconnect, "disconnect before the connect again")) {
                return false;
            }
        }
        if (Join(rig, n, ssid, passphrase)) {
            return true;
        }
        if (attempt == 3 || rig.AnyGone()) {
            return false;
        }
        (void)rig.Wait([] { return false; }, 10000);
        rig.stoppedAt.clear();
    }
}

// The device brought up and its station joined to the home network, whose access point echoes data;
// nullptr when a step failed (the rig says which).
Node* HomeLink(Rig& rig)
{
    if (!rig.BringUp()) {
        return nullptr;
    }
    rig.World().FindAccessPoint(kHomeBssid)->SetEchoData(true);
    Node& n = rig.At(0);
    return Join(rig, n, "Home", "home network") ? &n : nullptr;
}

// Bring-up of the device with its station port, then its removal.
bool BringUpAndRemoval(Rig& rig) { return rig.BringUp(); }

// A WPA2-PSK connection, and data to a host behind the access point and its echo back.
bool SecuredConnection(Rig& rig)
{
    Node* joined = HomeLink(rig);
    if (joined == nullptr) {
        return false;
    }
    Node& n = *joined;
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

// A frame of the OS to the host behind the access point, with this payload.
std::vector<uint8_t> ToRemote(const Node& n, const sim::air::Mac& bssid, const std::string& payload)
{
    std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
    f.insert(f.end(), bssid.begin(), bssid.end());
    const std::vector<uint8_t> own = OwnAddress(n);
    f.insert(f.end(), own.begin(), own.end());
    f.insert(f.end(), kRemote, kRemote + 6);
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// One frame out and its echo back: the link carries data.
bool Echo(Rig& rig, Node& n, const sim::air::Mac& bssid, const char* what)
{
    (void)n.wifi->TakeReceivedData();
    if (!rig.Step(n.wifi->SendData({ToRemote(n, bssid, what)}) == 1, what)) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->WaitReceivedData(1, 0); }, 5000), what);
}

// The OS's answer to a roaming-needed indication on the home network: a scan, then the roam task with
// the connection's settings; true when it completed with the station connected and keyed.
bool RoamAgain(Rig& rig, Node& n)
{
    if (!ScanAll(rig, n)) {
        return false;
    }
    kshim::host::ConnectParameters r;
    r.ssid = {'H', 'o', 'm', 'e'};
    r.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    r.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    r.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    r.passphrase = "home network";
    r.roamTrigger = 1;
    if (!rig.Task(n, n.wifi->Roam(r), kshim::host::kWdiTaskRoam, "roam the driver asked for")) {
        return false;
    }
    return rig.Step(n.wifi->Connection().state == ConnectionState::Connected &&
                        rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000),
                    "roam the driver asked for");
}

// The OS's scan of every channel finds the access point.
bool ScanFinds(Rig& rig)
{
    if (!rig.BringUp()) {
        return false;
    }
    Node& n = rig.At(0);
    if (!ScanAll(rig, n)) {
        return false;
    }
    const kshim::host::MacAddress home = {kHomeBssid[0], kHomeBssid[1], kHomeBssid[2], kHomeBssid[3], kHomeBssid[4], kHomeBssid[5]};
    return rig.Step(n.wifi->FindBss(home) != nullptr, "the scan found the access point");
}

// The station on "hall" of the open network "Campus"; hall fades, "lab" comes up, the OS scans and
// its roam task (a better access point wanted) moves the station to lab, where data flows.
bool RoamToLab(Rig& rig)
{
    if (!rig.BringUp()) {
        return false;
    }
    Node& n = rig.At(0);
    for (const auto& ap : rig.World().AccessPoints()) {
        ap->SetEchoData(true);
    }
    if (!Join(rig, n, "Campus", "")) {
        return false;
    }
    const kshim::host::MacAddress from = n.wifi->Connection().bssid;
    sim::air::AccessPoint* left = rig.World().FindAccessPoint(sim::air::MacAt(from.data()));
    if (!rig.Step(left != nullptr, "the access point of the connection")) {
        return false;
    }
    sim::air::AccessPoint* other = nullptr;
    for (const auto& ap : rig.World().AccessPoints()) {
        if (ap.get() != left) {
            other = ap.get();
        }
    }
    for (auto [ap, dbm] : {std::pair<sim::air::AccessPoint*, int8_t>{other, -45}, {left, -90}}) {
        sim::air::ApEvent e;
        e.at = kshim::host::ClockNow();
        e.kind = sim::air::ApEventKind::Signal;
        e.signalDbm = dbm;
        ap->Schedule(e);
    }
    (void)rig.Wait([] { return false; }, 1000);
    if (!ScanAll(rig, n)) {
        return false;
    }
    kshim::host::ConnectParameters r;
    r.ssid = {'C', 'a', 'm', 'p', 'u', 's'};
    r.roamTrigger = 2;
    const unsigned roams = n.wifi->Connection().roams;
    if (!rig.Task(n, n.wifi->Roam(r), kshim::host::kWdiTaskRoam, "roam")) {
        return false;
    }
    // A roam the driver completed with success has the station on the other access point, with a link.
    const bool moved = n.wifi->Connection().state == ConnectionState::Connected && n.wifi->Connection().roams == roams + 1 &&
                       n.wifi->Connection().bssid != from;
    if (!moved) {
        rig.findings.push_back("the roam completed with success and the OS is not connected to the other access point");
        return rig.Step(false, "roam");
    }
    return Echo(rig, n, sim::air::MacAt(n.wifi->Connection().bssid.data()), "data after the roam");
}

// The connected station sleeps with a magic-packet wake and an ARP offload armed and wakes again;
// the link carries data after the wake (or the OS was told it is gone).
bool SleepAndWake(Rig& rig)
{
    Node* joined = HomeLink(rig);
    if (joined == nullptr) {
        return false;
    }
    Node& n = *joined;
    kshim::host::WakeSource magic;
    magic.type = NetWakeSourceTypeMagicPacket;
    kshim::host::SetWakeSources(n.device->Handle(), {magic});
    kshim::host::PowerOffload arp;
    arp.type = NetPowerOffloadTypeArp;
    arp.hostIPv4 = {192, 168, 1, 30};
    kshim::host::SetPowerOffloads(n.device->Handle(), {arp});
    kshim::host::SleepOptions sleep;
    sleep.wake = kshim::host::SleepOptions::Wake::Arm;
    if (!rig.Step(NT_SUCCESS(rig.Os().Sleep(n.device, sleep)), "sleep")) {
        return false;
    }
    (void)rig.Wait([] { return false; }, 2000);
    if (!rig.Step(NT_SUCCESS(rig.Os().Resume(n.device)), "wake")) {
        return false;
    }
    (void)rig.Wait([] { return false; }, 1000);
    if (!rig.Step(n.wifi->Connection().state == ConnectionState::Connected, "link after the wake")) {
        return false;
    }
    return Echo(rig, n, kHomeBssid, "data after the wake");
}

// Two devices' Wi-Fi Direct device ports, each with the OS's Wi-Fi Direct service and its advertisement;
// the second listens, the first's OS discovers it, asks it with intent 3 (the second answers 12 and
// owns the group), and the second starts the group on channel 6.
bool NegotiationAndGroupStart(Rig& rig)
{
    if (!DiscoveredDirectPair(rig)) {
        return false;
    }
    kshim::host::WifiDirectService& laptop = *rig.direct[0];
    kshim::host::WifiDirectService& phone = *rig.direct[1];
    phone.SetGroupSsid({'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z'});
    phone.SetAnswerIntent(12);
    if (!rig.Step(laptop.Negotiate(phone.DeviceAddress(), 3, false) == STATUS_SUCCESS, "negotiation request")) {
        return false;
    }
    (void)rig.Wait([&] { return laptop.Negotiation().done && phone.Negotiation().done; }, 20000);
    if (!rig.Wait([&] { return rig.At(0).wifi->TaskRunning() == 0 && rig.At(1).wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("a send-action-frame task of the OS had no completion");
        return rig.Step(false, "negotiation");
    }
    if (!rig.Step(laptop.Negotiation().done && phone.Negotiation().done && phone.Negotiation().weAreOwner,
                  "negotiation")) {
        return false;
    }
    if (!rig.Step(phone.Listen(false) == STATUS_SUCCESS, "listen off")) {
        return false;
    }
    kshim::host::P2pGroupSettings group;
    group.ssid = laptop.Negotiation().groupSsid;
    group.passphrase = "group passphrase";
    group.channel = 6;
    return rig.Step(phone.StartGroup(group) == STATUS_SUCCESS, "group start");
}

enum class Which { BringUp, Connection, SoftAp, GroupOwner, Scan, Roam, SleepWake, WifiDirect };

Scenario Make(Which which, uint16_t chip)
{
    const uint16_t other = chip == 0x3502 ? 0x3602 : 0x3502;
    switch (which) {
    case Which::BringUp:
        return {"bring-up and removal", "name = \"empty\"\n", {chip}, BringUpAndRemoval, nullptr};
    case Which::Connection:
        return {"secured connection with traffic", kHomeWorld, {chip}, SecuredConnection,
                [](Rig& rig) { return JoinAgain(rig, "Home", "home network"); }};
    case Which::SoftAp:
        return {"soft AP with a station", DevicesWorld(chip, other), {chip, other}, SoftApWithStation, nullptr};
    case Which::GroupOwner:
        return {"group-owner start", "name = \"go\"\n", {chip}, GroupOwnerStart, nullptr};
    case Which::Scan:
        return {"scan", kHomeWorld, {chip}, ScanFinds, nullptr};
    case Which::Roam:
        return {"roam", sim::air::RoamWorldText(), {chip}, RoamToLab, [](Rig& rig) { return JoinAgain(rig, "Campus", ""); }};
    case Which::WifiDirect:
        return {"Wi-Fi Direct negotiation and group start", DevicesWorld(chip, other), {chip, other},
                NegotiationAndGroupStart, nullptr};
    case Which::SleepWake:
        return {"sleep and wake with wake-on-WLAN", kHomeWorld, {chip}, SleepAndWake,
                [](Rig& rig) { return JoinAgain(rig, "Home", "home network"); }};
    }
    return {};
}

// ---- the sweep ----------------------------------------------------------------------------------------

bool IsAllocation(Kind kind) { return kind == Kind::Allocation || kind == Kind::AllocationsFrom; }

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

// A fixture whose runs keep their files in a folder of their own, removed at the end; a sanitizer's
// report names the run under way.
template <typename Param>
class InFolder : public ::testing::TestWithParam<Param> {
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

    std::string root_;
};

// What the run without a fault of a scenario on a chip counted, and how it ended. The run is the same
// whatever kind of fault follows it (nothing is armed), so the five kinds of a scenario and chip, which
// ctest runs in one process (tests/CMakeLists.txt), share one: each still checks it ended clean.
struct Counted {
    bool done = false;
    std::string stoppedAt;
    std::vector<std::string> findings;
    RunCounts counts;
};

const Counted& CountedRun(Which which, uint16_t chip, const Scenario& scenario, const std::string& root)
{
    static std::map<std::pair<Which, uint16_t>, Counted> counted;
    const auto key = std::make_pair(which, chip);
    const auto found = counted.find(key);
    if (found != counted.end()) {
        return found->second;
    }
    Counted c;
    Rig rig(root, scenario.world, scenario.chips);
    rig.Arm(Kind::Allocation, 0);
    c.done = scenario.run(rig);
    c.findings = rig.Finish();
    c.stoppedAt = rig.stoppedAt;
    c.counts = std::move(rig.counts);
    return counted.emplace(key, std::move(c)).first->second;
}

class Sweep : public InFolder<Case> {
protected:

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
    static Planned Plan(Kind kind, const Counted& counted, bool everyAllocation)
    {
        Planned plan;
        if (!IsAllocation(kind)) {
            plan.ownFrom = counted.counts.bringUpCommands + 1;
            for (unsigned n = 1; n <= counted.counts.commands + counted.counts.commands / 10 + 1; ++n) {
                plan.n.push_back(n);
            }
            return plan;
        }
        const std::vector<std::string>& r = counted.counts.requests;
        const size_t own = std::min<size_t>(counted.counts.bringUpAllocations, r.size());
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
        // Without a fault the scenario runs to its end; its requests are counted.
        const Counted& counted = CountedRun(c.which, c.chip, scenario, root_);
        const Planned plan = Plan(kind, counted, EnvNumber("QZL_FAULTS_EVERY") != 0);
        const std::vector<std::string>& pinNotes = counted.counts.commandNotes;
        const std::vector<std::string>& requests = counted.counts.requests;
        ASSERT_TRUE(counted.done) << scenario.name << " stopped without a fault at: " << counted.stoppedAt;
        for (const std::string& f : counted.findings) {
            ADD_FAILURE() << scenario.name << " without a fault: " << f;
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
            if (!IsAllocation(kind) && c.pin != nullptr) {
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
        unsigned runs = 0, fired = 0, stopped = 0, unclean = 0, againRuns = 0;
        const auto started = std::chrono::steady_clock::now();
        Watchdog watchdog;
        for (const unsigned n : chosen) {
            // What the run without a fault asked for at this N names the run's fault for a reader.
            const std::vector<std::string>& asked = IsAllocation(kind) ? requests : pinNotes;
            std::snprintf(g_run, sizeof(g_run), "%s, chip %04X, %s %u (%s)", scenario.name, c.chip, KindName(kind), n,
                          n <= asked.size() ? asked[n - 1].c_str() : "beyond the run without a fault");
            SCOPED_TRACE(g_run);
            watchdog.Arm(std::chrono::seconds(300));
            Rig rig(root_, scenario.world, scenario.chips);
            rig.Arm(kind, n);
            const bool done = scenario.run(rig);
            const bool hit = rig.Fired();
            if (hit && scenario.again && !rig.AnyGone() && rig.At(0).device != nullptr &&
                rig.At(0).device->State() == kshim::host::DeviceState::Started) {
                // The OS connects again without the fault: whatever the driver reported, the port
                // must be able to connect (a device whose power-up failed is the OS's to restart).
                rig.Disarm();
                const std::string stopped = rig.stoppedAt;
                rig.stoppedAt.clear();
                if (!scenario.again(rig)) {
                    rig.findings.push_back("with the fault taken away the next connect failed at \"" + rig.stoppedAt +
                                           "\" (the run had stopped at \"" + stopped + "\")");
                }
                ++againRuns;
                rig.stoppedAt = stopped;
            }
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
                      "fired %u, stopped %u, connected again %u, unclean %u | %lld s",
                      scenario.name, c.chip, KindName(kind), plan.n.empty() ? 0 : plan.n.back(), plan.ownFrom,
                      plan.n.size(), runs, chosen.empty() ? 0 : *std::min_element(chosen.begin(), chosen.end()),
                      chosen.empty() ? 0 : *std::max_element(chosen.begin(), chosen.end()), fired, stopped, againRuns,
                      unclean, seconds);
        std::printf("%s\n", line);
        RecordProperty("sweep", line);
    }
};

class Allocation : public Sweep {};
class LostAnswer : public Sweep {};
class Removal : public Sweep {};
class AllocationsFrom : public Sweep {};
class AnswersFrom : public Sweep {};

TEST_P(Allocation, EveryRunEndsClean) { Run(Kind::Allocation); }
TEST_P(LostAnswer, EveryRunEndsClean) { Run(Kind::LostAnswer); }
TEST_P(Removal, EveryRunEndsClean) { Run(Kind::Removal); }
TEST_P(AllocationsFrom, EveryRunEndsClean) { Run(Kind::AllocationsFrom); }
TEST_P(AnswersFrom, EveryRunEndsClean) { Run(Kind::AnswersFrom); }

#define QZL_SWEEP(prefix, which, runs, pin)                                                                    \
    INSTANTIATE_TEST_SUITE_P(prefix, Allocation,                                                                 \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, LostAnswer,                                                                 \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, Removal,                                                                    \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, AllocationsFrom,                                                            \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName);                                                                          \
    INSTANTIATE_TEST_SUITE_P(prefix, AnswersFrom,                                                                \
                             ::testing::Values(Case{which, 0x3502, runs, pin}, Case{which, 0x3602, runs, pin}),  \
                             CaseName)

QZL_SWEEP(BringUp, Which::BringUp, 2, nullptr);
QZL_SWEEP(Connection, Which::Connection, 2, nullptr);
QZL_SWEEP(SoftAp, Which::SoftAp, 2, nullptr);
// The channel request of the start: a lost answer brings no grant, and the start must still end.
QZL_SWEEP(GroupOwner, Which::GroupOwner, 2, "channel granted");
QZL_SWEEP(Scan, Which::Scan, 2, nullptr);
QZL_SWEEP(Roam, Which::Roam, 3, nullptr);
QZL_SWEEP(SleepWake, Which::SleepWake, 3, nullptr);
QZL_SWEEP(WifiDirect, Which::WifiDirect, 3, nullptr);

// ---- faults of the data path under traffic ------------------------------------------------------------

// The secured connection with the access point echoing, then the OS sends under load (up to 2,050
// packets of 1,500 bytes, 50 every 250 ms) while the fault of the row acts:
//   - the chip's transmit DMA held for the row's time (its command ring too: a long hold stops the
//     commands and starts the firmware recovery), then running again: every packet the OS gets back
//     during the hold is marked unsent (the access point received none), and within 30 s of the
//     release a frame reaches the access point and its echo comes back, or the OS has been told the
//     link does not work (not connected, or a device reset asked for);
//   - the PCI function gone the row's time into the load: every packet the OS gets back from then on,
//     through the OS's surprise removal that follows, is marked unsent.
// Every run ends clean as the sweep's do (sweep.h).
struct DataPathCase {
    const char* fault;  // "hold" or "removal"
    int64_t ms;
};

class DataPathFault : public InFolder<uint16_t> {
protected:

    // `count` frames of 1,500 bytes to the host behind the access point; how many were posted.
    static size_t Send(Node& n, uint32_t count)
    {
        std::vector<std::vector<uint8_t>> batch;
        for (uint32_t i = 0; i < count; ++i) {
            batch.push_back(ToRemote(n, kHomeBssid, std::string(1500, static_cast<char>('a' + i % 26))));
        }
        return n.wifi->SendData(batch);
    }

    static bool OsTold(Node& n)
    {
        return n.wifi->Connection().state != ConnectionState::Connected || !kshim::host::DeviceResetRequests().empty();
    }

    void RunRow(const DataPathCase& row)
    {
        const uint16_t chip = GetParam();
        const bool hold = std::strcmp(row.fault, "hold") == 0;
        std::snprintf(g_run, sizeof(g_run), "traffic, chip %04X, %s %lld ms", chip, row.fault, static_cast<long long>(row.ms));
        SCOPED_TRACE(g_run);
        kshim::host::DeviceResetClear();
        Rig rig(root_, kHomeWorld, {chip});
        if (!rig.BringUp()) {
            ADD_FAILURE() << "stopped at \"" << rig.stoppedAt << "\" with no fault";
            return;
        }
        Node& n = rig.At(0);
        n.wifi->SetTxQueueShape(4096, 8192);
        sim::air::AccessPoint* ap = rig.World().FindAccessPoint(kHomeBssid);
        ap->SetEchoData(true);
        if (!Join(rig, n, "Home", "home network") || !Echo(rig, n, kHomeBssid, "data before the fault")) {
            ADD_FAILURE() << "stopped at \"" << rig.stoppedAt << "\" with no fault";
            return;
        }
        // The echo's own packet is reported sent once it has left the air, in the chip's next gathering
        // of transmit-done reports (every 2 ms), which may come after the echo: the counts start once
        // the OS has every packet it posted back.
        if (!rig.Wait([&] { return n.wifi->TxOutstanding() == 0; }, 100)) {
            ADD_FAILURE() << "packets sent before the fault did not come back";
            return;
        }
        const uint64_t apBefore = ap->GetRecord().dataFrames;
        const uint64_t completedBefore = n.wifi->TxCompleted();
        const uint64_t unsentBefore = n.wifi->TxUnsent();
        const size_t roamingNeeded = n.wifi->RoamingNeededReasons().size();
        unsigned osRoams = 0;
        size_t posted = 0;
        uint64_t completed = n.wifi->TxCompleted();
        uint64_t unsent = n.wifi->TxUnsent();
        const int64_t start = kshim::host::ClockNow();
        const int64_t faultAt = start + (hold ? 0 : row.ms) * 10000;
        const int64_t end = start + (hold ? row.ms : row.ms + 2000) * 10000;
        bool faulted = false;
        while (kshim::host::ClockNow() < end && n.wifi->Connection().state == ConnectionState::Connected) {
            if (!faulted && kshim::host::ClockNow() >= faultAt) {
                // From here on the chip sends nothing: what comes back is counted from now.
                completed = n.wifi->TxCompleted();
                unsent = n.wifi->TxUnsent();
                if (hold) {
                    n.hw->SetTxHold(true);
                } else {
                    // A batch posted as the function goes: the driver holds it when the chip is gone.
                    posted += Send(n, 50);
                    n.hw->SetGone(true);
                }
                faulted = true;
            }
            if (rig.AnyGone()) {
                // The OS's services run on for a while, then the OS runs the surprise removal: the
                // packets the driver held come back through the queues the service still reads.
                (void)rig.Round().WaitUntil([] { return false; }, 120000, end);
                kshim::host::MmioWaitAccessesDone();
                (void)rig.Os().SurpriseRemove(n.device);
                (void)rig.Round().WaitUntil([] { return false; }, 120000, kshim::host::ClockNow() + 1000 * 10000LL);
                break;
            }
            if (posted < 2050) {
                posted += Send(n, 50);
            }
            const int64_t next = std::min({end, kshim::host::ClockNow() + 250 * 10000, faulted ? end : faultAt});
            (void)rig.Wait([] { return false; }, std::max<int64_t>(1, (next - kshim::host::ClockNow()) / 10000));
        }
        const uint64_t back = n.wifi->TxCompleted() - completed;
        // What the OS was told was sent, against what reached the access point: never more.
        const uint64_t markedSent = (n.wifi->TxCompleted() - completedBefore) - (n.wifi->TxUnsent() - unsentBefore);
        const uint64_t received = ap->GetRecord().dataFrames - apBefore;
        const bool allUnsent = markedSent <= received;
        EXPECT_TRUE(allUnsent) << markedSent << " packets came back as sent, the access point received " << received
                               << ": packets the chip did not send came back as sent";
        if (hold) {
            EXPECT_EQ(n.wifi->TxUnsent() - unsent, back) << "a packet given back during the hold came back as sent";
        }
        std::string outcome = "removed";
        if (hold) {
            EXPECT_EQ(ap->GetRecord().dataFrames, apBefore) << "the chip took no frame while held";
            n.hw->SetTxHold(false);
            const int64_t released = kshim::host::ClockNow();
            const uint64_t apReleased = ap->GetRecord().dataFrames;
            bool flowing = false;
            size_t roamsAsked = roamingNeeded;
            while (!flowing && !OsTold(n) && kshim::host::ClockNow() < released + 30000 * 10000LL) {
                if (n.wifi->RoamingNeededReasons().size() > roamsAsked && n.wifi->TaskRunning() == 0) {
                    // The driver asked the OS to roam (as a recovered third-generation chip does): the
                    // OS scans and roams to the network again, keys and all.
                    roamsAsked = n.wifi->RoamingNeededReasons().size();
                    (void)RoamAgain(rig, n);
                    ++osRoams;
                }
                (void)n.wifi->TakeReceivedData();
                (void)Send(n, 1);
                (void)rig.Wait([&] { return OsTold(n); }, 500);
                flowing = ap->GetRecord().dataFrames > apReleased && !n.wifi->TakeReceivedData().empty();
            }
            outcome = flowing ? (osRoams != 0 ? "data flows again after the roam the driver asked for" : "data flows again")
                              : OsTold(n) ? "the OS was told the link is down" : "dead and connected";
            EXPECT_TRUE(flowing || OsTold(n))
                << "30 s after the release no frame reaches the access point and the OS still takes the link to be up";
        }
        char line[300];
        std::snprintf(line, sizeof(line), "fault sweep: traffic | chip %04X | %s %lld ms | %zu posted, %llu back from the fault on, none sent that was not received: %s | %s",
                      chip, hold ? "transmit DMA held" : "removal during traffic at", static_cast<long long>(row.ms), posted,
                      static_cast<unsigned long long>(back), allUnsent ? "yes" : "no", outcome.c_str());
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f;
        }
        std::printf("%s\n", line);
        RecordProperty(std::string(row.fault) + std::to_string(row.ms), line);
        g_run[0] = '\0';
    }
};

TEST_P(DataPathFault, HeldTransmitDma)
{
    Watchdog watchdog;
    for (const int64_t ms : {int64_t{500}, int64_t{5000}, int64_t{30000}}) {
        watchdog.Arm(std::chrono::seconds(300));
        RunRow({"hold", ms});
    }
    watchdog.Arm(std::chrono::seconds(0));
}

TEST_P(DataPathFault, RemovalDuringTraffic)
{
    Watchdog watchdog;
    for (const int64_t ms : {int64_t{0}, int64_t{40}, int64_t{1000}}) {
        watchdog.Arm(std::chrono::seconds(300));
        RunRow({"removal", ms});
    }
    watchdog.Arm(std::chrono::seconds(0));
}

// The firmware asserts on a connected station while the OS sends (one frame every 500 ms), and the
// boot ROM answers nothing until the function loses power, so the recovery cannot download the
// firmware again. The driver asks the OS for the platform-level reset; the OS carries it out (the
// driver unloaded and loaded again, the function's power taken away and given back) and connects
// again: within 60 s of the fault, a frame reaches the access point and its echo comes back. The
// unload of the reset finds nothing left, and no packet comes back as sent that the access point did
// not receive.
TEST_P(DataPathFault, FailedRecoveryEndsInADeviceReset)
{
    const uint16_t chip = GetParam();
    std::snprintf(g_run, sizeof(g_run), "traffic, chip %04X, firmware assert, no download until the power goes", chip);
    SCOPED_TRACE(g_run);
    Watchdog watchdog;
    watchdog.Arm(std::chrono::seconds(300));
    kshim::host::DeviceResetClear();
    Rig rig(root_, kHomeWorld, {chip});
    rig.Os().SetCarryOutDeviceResets(true);
    ASSERT_TRUE(rig.BringUp()) << rig.stoppedAt;
    Node& n = rig.At(0);
    sim::air::AccessPoint* ap = rig.World().FindAccessPoint(kHomeBssid);
    ap->SetEchoData(true);
    ASSERT_TRUE(Join(rig, n, "Home", "home network") && Echo(rig, n, kHomeBssid, "data before the fault")) << rig.stoppedAt;
    // The packets before the fault (the handshake's and the echo's) are reported sent once they have
    // left the air, in the chip's next gathering of transmit-done reports (every 2 ms), which may come
    // after the echo: the counts start once the OS has every packet it posted back.
    ASSERT_TRUE(rig.Wait([&] { return n.wifi->TxOutstanding() == 0; }, 100)) << "packets sent before the fault did not come back";

    sim::fw::ChipFirmware* fw = n.fw.get();
    n.hw->SetPowerCycleHandler([fw] {
        fw->PowerCycle();
        fw->Rom().ClearKnobs();
    });
    const uint64_t apBefore = ap->GetRecord().dataFrames;
    const uint64_t completedBefore = n.wifi->TxCompleted();
    const uint64_t unsentBefore = n.wifi->TxUnsent();
    fw->Rom().Arm(sim::fw::Knob::Drop, sim::fw::kAnyCommand, 1000000);
    n.hw->AssertFirmware();
    const int64_t faultAt = kshim::host::ClockNow();
    const int64_t limit = faultAt + 60000 * 10000LL;
    bool flowing = false;
    while (!flowing && kshim::host::ClockNow() < limit) {
        const uint64_t apAt = ap->GetRecord().dataFrames;
        (void)n.wifi->TakeReceivedData();
        if (n.wifi->Connection().state == ConnectionState::Connected) {
            (void)Send(n, 1);
        }
        (void)rig.Wait([] { return false; }, 500);
        flowing = n.device->Resets() != 0 && n.wifi->Connection().state == ConnectionState::Connected &&
                  ap->GetRecord().dataFrames > apAt && !n.wifi->TakeReceivedData().empty();
    }
    const int64_t tookMs = (kshim::host::ClockNow() - faultAt) / 10000;
    const std::vector<kshim::host::DeviceResetRequest> requests = kshim::host::DeviceResetRequests();
    ASSERT_EQ(requests.size(), 1u) << "the driver asks the OS for one reset";
    EXPECT_EQ(requests[0].type, PlatformLevelDeviceReset);
    EXPECT_EQ(n.device->Resets(), 1u) << "the OS carried the reset out";
    EXPECT_TRUE(rig.Os().LastResetUnload().clean) << rig.Os().LastResetUnload().text;
    EXPECT_EQ(n.device->State(), kshim::host::DeviceState::Started);
    EXPECT_TRUE(flowing) << "60 s after the fault the link does not carry data again";
    const uint64_t markedSent = (n.wifi->TxCompleted() - completedBefore) - (n.wifi->TxUnsent() - unsentBefore);
    EXPECT_LE(markedSent, ap->GetRecord().dataFrames - apBefore) << "packets the chip did not send came back as sent";
    char line[300];
    std::snprintf(line, sizeof(line),
                  "fault sweep: traffic | chip %04X | firmware assert, no download until the power goes | reset asked "
                  "after %lld ms, %u reset carried out | %s after %lld ms",
                  chip, static_cast<long long>((requests[0].time - faultAt) / 10000), n.device->Resets(),
                  flowing ? "data flows again" : "no data", static_cast<long long>(tookMs));
    for (const std::string& f : rig.Finish()) {
        ADD_FAILURE() << f;
    }
    std::printf("%s\n", line);
    RecordProperty("reset", line);
    watchdog.Arm(std::chrono::seconds(0));
    g_run[0] = '\0';
}

INSTANTIATE_TEST_SUITE_P(Traffic, DataPathFault, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

// ---- a join whose channel request is never answered ----------------------------------------------------

// The firmware carries out the channel request the join makes before it authenticates (legacy command
// 0x1C, unified 0x27) but never answers it; the MLME thread waits for the answer past the connect's
// time-out. The OS's connect task completes with 0xC0000001 within its 9 s; after that nothing of the
// abandoned join goes on: no association result, link state or authentication reaches the OS or the
// access point in the next 20 s, and the OS's next connect, the fault gone, links up and keys. Each row
// on both generations: the OS waits after the failure, or it scans at once (its scan restarts the
// machines while the join still waits for the answer).
class ChannelRequestFault : public InFolder<uint16_t> {
protected:
    void RunRow(bool scanAtOnce)
    {
        const uint16_t chip = GetParam();
        std::snprintf(g_run, sizeof(g_run), "connect, chip %04X, the join's channel request unanswered, %s", chip,
                      scanAtOnce ? "the OS scans at once" : "the OS waits");
        SCOPED_TRACE(g_run);
        Watchdog watchdog;
        watchdog.Arm(std::chrono::seconds(300));
        Rig rig(root_, kHomeWorld, {chip});
        ASSERT_TRUE(rig.BringUp()) << rig.stoppedAt;
        Node& n = rig.At(0);
        ASSERT_TRUE(ScanAll(rig, n)) << rig.stoppedAt;
        // The join asks for the channel, and asks again (its grant given back first) once it has heard
        // the access point, before it authenticates: the first request is answered, the second is not.
        if (chip == 0x3602) {
            n.fw->Ram().Unified().Arm(sim::fw::Knob::Delay, 0x27, 1, 0);
            n.fw->Ram().Unified().Arm(sim::fw::Knob::Drop, 0x27, 1);
        } else {
            n.fw->Ram().Arm(sim::fw::Knob::Delay, 0x1C, 1, 0);
            n.fw->Ram().Arm(sim::fw::Knob::Drop, 0x1C, 1);
        }
        sim::air::AccessPoint* ap = rig.World().FindAccessPoint(kHomeBssid);
        kshim::host::ConnectParameters c;
        c.ssid = {'H', 'o', 'm', 'e'};
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = "home network";
        const int64_t asked = kshim::host::ClockNow();
        ASSERT_EQ(n.wifi->Connect(c), STATUS_SUCCESS);
        ASSERT_TRUE(rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 60000)) << "the connect had no completion";
        const int64_t completedMs = (kshim::host::ClockNow() - asked) / 10000;
        EXPECT_EQ(n.wifi->TaskStatus(kshim::host::kWdiTaskConnect), std::optional<NTSTATUS>(static_cast<NTSTATUS>(0xC0000001L)));
        EXPECT_LE(completedMs, 9500) << "the connect's time-out is 9 s";
        EXPECT_NE(n.wifi->Connection().state, ConnectionState::Connected);

        const size_t associations = n.wifi->AssociationResults().size();
        const size_t links = n.wifi->LinkStates().size();
        const sim::air::AccessPoint::Record before = ap->GetRecord();
        if (scanAtOnce) {
            EXPECT_TRUE(ScanAll(rig, n)) << "the scan after the failed connect stopped at " << rig.stoppedAt;
        }
        (void)rig.Wait([] { return false; }, 20000);
        EXPECT_EQ(n.wifi->AssociationResults().size(), associations) << "an association result after the failed connect";
        EXPECT_EQ(n.wifi->LinkStates().size(), links) << "a link state after the failed connect";
        EXPECT_NE(n.wifi->Connection().state, ConnectionState::Connected) << "the link came up behind the OS's back";
        EXPECT_EQ(ap->GetRecord().authRequests, before.authRequests) << "the abandoned join authenticated";
        EXPECT_EQ(ap->GetRecord().assocRequests, before.assocRequests) << "the abandoned join associated";

        rig.stoppedAt.clear();
        const bool again = Join(rig, n, "Home", "home network");
        EXPECT_TRUE(again) << "the next connect stopped at " << rig.stoppedAt;
        std::printf("fault sweep: connect | chip %04X | join's channel request unanswered, %s | connect failed after "
                    "%lld ms, next connect %s\n",
                    chip, scanAtOnce ? "the OS scans at once" : "the OS waits", static_cast<long long>(completedMs),
                    again ? "connected" : "failed");
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f;
        }
        watchdog.Arm(std::chrono::seconds(0));
        g_run[0] = '\0';
    }
};

TEST_P(ChannelRequestFault, UnansweredJoinRequestFailsTheConnectAndNothingOfTheJoinGoesOn)
{
    for (const bool scanAtOnce : {false, true}) {
        RunRow(scanAtOnce);
    }
}

INSTANTIATE_TEST_SUITE_P(Connect, ChannelRequestFault, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

// ---- a group owner whose frames are never reported done -----------------------------------------------

// The first device runs a WPA2-PSK hotspot on its group-owner port with the second device's station
// keyed to it; the first device's station port has no link. The hotspot's chip sends the OS's frames to
// the station but keeps their transmit-done reports back. The transmit-stall watch counts the group
// owner's pending packets as it does a station's: within 20 s (its 14 s and a margin) the driver has
// given every packet back to the OS.
class GroupOwnerTxStall : public InFolder<uint16_t> {};

TEST_P(GroupOwnerTxStall, PacketsNeverReportedDoneComeBackToTheOs)
{
    const uint16_t chip = GetParam();
    const uint16_t other = chip == 0x3502 ? 0x3602 : 0x3502;
    std::snprintf(g_run, sizeof(g_run), "group owner, chip %04X, transmit-done reports held", chip);
    SCOPED_TRACE(g_run);
    Watchdog watchdog;
    watchdog.Arm(std::chrono::seconds(300));
    Rig rig(root_, DevicesWorld(chip, other), {chip, other});
    ASSERT_TRUE(SoftApWithStation(rig)) << rig.stoppedAt;
    kshim::host::SoftApService& hotspot = *rig.hotspot;
    const std::vector<uint8_t> station = OwnAddress(rig.At(1));
    kshim::host::MacAddress to{};
    std::copy(station.begin(), station.end(), to.begin());
    const sim::air::Mac client = sim::air::MacAt(station.data());
    const sim::air::Mac group = sim::air::MacAt(hotspot.Address().data());
    ASSERT_EQ(hotspot.TxOutstanding(), 0u);

    rig.At(0).fw->Data().HoldReports(true);
    constexpr uint32_t kHeld = 20;
    ASSERT_EQ(hotspot.SendData(to, sim::air::NumberedFrames(0x02, client, group, group, 0x63, kHeld)), kHeld);
    sim::air::TrafficTally atStation(kHeld);
    EXPECT_TRUE(rig.Wait(
        [&] {
            atStation.Take(rig.At(1).wifi->TakeReceivedData(), 0x63);
            return atStation.distinct == kHeld;
        },
        5000))
        << atStation.distinct << " of the frames reached the station";
    EXPECT_EQ(hotspot.TxOutstanding(), kHeld) << "no report, nothing handed back yet";
    const int64_t held = kshim::host::ClockNow();
    const bool back = rig.Wait([&] { return hotspot.TxOutstanding() == 0; }, 20000);
    EXPECT_TRUE(back) << hotspot.TxOutstanding() << " packets still with the driver 20 s after they were sent";
    std::printf("fault sweep: group owner | chip %04X | transmit-done reports held | %u packets, all back after %lld ms\n",
                chip, kHeld, back ? static_cast<long long>((kshim::host::ClockNow() - held) / 10000) : -1LL);
    rig.At(0).fw->Data().HoldReports(false);
    for (const std::string& f : rig.Finish()) {
        ADD_FAILURE() << f;
    }
    watchdog.Arm(std::chrono::seconds(0));
    g_run[0] = '\0';
}

INSTANTIATE_TEST_SUITE_P(Traffic, GroupOwnerTxStall, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace faults
