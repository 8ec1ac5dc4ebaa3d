// The soft access point's admission of a station under faults: the first device runs a WPA2-PSK
// hotspot, the second device's station joins it (authentication, the association request the driver
// hands to the hotspot's OS, the OS's association-response task, the 4-way handshake). One run per
// fault, each refusing one pool allocation made while the station is admitted (either device's: the
// copies the OS's tasks are taken into are always among them). Every run must end clean (sweep.h),
// and:
//   - what the hotspot's OS was told holds: a station it holds as associated and keyed is connected
//     and keyed at its own OS;
//   - with the fault taken away, the station joins again and is admitted and keyed: a failed
//     admission leaves no mark that keeps it out while the hotspot runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "kshim/host/control.h"
#include "support/chip_name.h"
#include "sweep.h"

namespace faults {
namespace {

constexpr uint16_t kAdmissionGroupPort = 1;
constexpr uint16_t kAdmissionDevicePort = 2;
const char kAdmissionSsid[] = "QzAdmission";
const char kAdmissionSecret[] = "admission secret";

std::string AdmissionWorld(uint16_t hotspot, uint16_t station)
{
    char text[160];
    std::snprintf(text, sizeof(text),
                  "name = \"admission\"\n[[device]]\nid = \"hotspot\"\nchip = 0x%04x\n[[device]]\nid = \"laptop\"\n"
                  "chip = 0x%04x\n",
                  hotspot, station);
    return text;
}

// The laptop's OS scans and connects to the hotspot with the passphrase; true once its link is up
// and keyed.
bool AdmissionJoin(Rig& rig, Node& n)
{
    kshim::host::ScanParameters scan;
    if (!rig.Step(n.wifi->StartScan(scan) == STATUS_SUCCESS, "scan")) {
        return false;
    }
    if (!rig.Wait([&] { return !n.wifi->ScanRunning(); }, 120000)) {
        rig.findings.push_back("the OS's scan had no completion");
        return rig.Step(false, "scan");
    }
    if (!rig.Step(n.wifi->LastScanStatus() == STATUS_SUCCESS && NT_SUCCESS(n.wifi->RefreshBssList()), "scan")) {
        return false;
    }
    kshim::host::ConnectParameters c;
    c.ssid.assign(kAdmissionSsid, kAdmissionSsid + sizeof(kAdmissionSsid) - 1);
    c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.passphrase = kAdmissionSecret;
    if (!rig.Step(n.wifi->Connect(c) == STATUS_SUCCESS, "connect")) {
        return false;
    }
    if (!rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("the OS's connect had no completion");
        return rig.Step(false, "connect");
    }
    if (!rig.Step(n.wifi->Connection().state == kshim::host::ConnectionState::Connected, "link")) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000), "4-way handshake");
}

// Where the admission's allocations begin and end in a run without a fault.
struct AdmissionWindow {
    unsigned from = 0;
    unsigned to = 0;
};

// The hotspot up and the laptop admitted; the window of the admission's allocations is noted.
bool HotspotAdmission(Rig& rig, AdmissionWindow* window)
{
    if (!rig.BringUp()) {
        return false;
    }
    Node& ap = rig.At(0);
    if (!rig.Step(NT_SUCCESS(rig.Os().CreateWifiDirectDevice(ap.device, kAdmissionDevicePort)), "Wi-Fi Direct device") ||
        !rig.Task(ap, ap.wifi->SetOperationMode(0x8, kAdmissionDevicePort), kshim::host::kWdiTaskChangeOperationMode,
                  "device mode") ||
        !rig.Step(NT_SUCCESS(rig.Os().CreateAdapter(ap.device, kAdmissionGroupPort, WIFI_ADAPTER_WLAN_SOFTAP)),
                  "group adapter") ||
        !rig.Task(ap, ap.wifi->SetOperationMode(0x20, kAdmissionGroupPort), kshim::host::kWdiTaskChangeOperationMode,
                  "group-owner mode")) {
        return false;
    }
    rig.hotspot = std::make_unique<kshim::host::SoftApService>(rig.Os(), ap.device, *ap.wifi);
    kshim::host::SoftApSettings s;
    s.portId = kAdmissionGroupPort;
    s.ssid.assign(kAdmissionSsid, kAdmissionSsid + sizeof(kAdmissionSsid) - 1);
    s.channel = 6;
    s.passphrase = kAdmissionSecret;
    if (!rig.Step(rig.hotspot->Start(s) == STATUS_SUCCESS, "hotspot start")) {
        return false;
    }
    kshim::host::SoftApService* hotspot = rig.hotspot.get();
    rig.Round().Add([hotspot] { hotspot->Poll(); });
    window->from = rig.Allocations() + 1;
    const bool joined = AdmissionJoin(rig, rig.At(1)) &&
                        rig.Step(rig.Wait([&] { return rig.hotspot->KeyedStations() == 1; }, 20000), "station keyed");
    window->to = rig.Allocations();
    return joined;
}

// What the hotspot's OS was told must hold: a station it holds as associated and keyed (the driver
// completed its association response and took its pairwise key) is connected and keyed at its own
// OS. (A key the driver refused is reported to the hotspot's OS as refused; what that OS then does
// with a station whose handshake completed on its side is the OS's.)
void CheckTold(Rig& rig)
{
    Node& laptop = rig.At(1);
    if (laptop.wifi == nullptr || rig.hotspot == nullptr || rig.AnyGone()) {
        return;
    }
    if (!rig.Wait([&] { return laptop.wifi->TaskRunning() == 0; }, 120000)) {
        rig.findings.push_back("the laptop's task had no completion");
        return;
    }
    if (rig.hotspot->KeyedStations() == 1 &&
        !rig.Wait([&] {
            return laptop.wifi->Connection().state == kshim::host::ConnectionState::Connected &&
                   laptop.wifi->HandshakeComplete();
        }, 20000)) {
        rig.findings.push_back("the hotspot's OS holds the laptop associated and keyed, the laptop is not");
    }
}

// With the fault taken away the laptop joins again (its OS disconnects a link left up first, and
// tries three times, 10 s apart, as the OS does): it must be admitted and keyed at the hotspot.
bool AdmissionAgain(Rig& rig)
{
    Node& laptop = rig.At(1);
    if (laptop.wifi == nullptr || rig.hotspot == nullptr) {
        return true;  // the run stopped before the hotspot ran
    }
    for (int attempt = 1;; ++attempt) {
        if (laptop.wifi->Connection().state != kshim::host::ConnectionState::Disconnected &&
            !rig.Task(laptop, laptop.wifi->Disconnect(), kshim::host::kWdiTaskDisconnect, "disconnect before joining again")) {
            return false;
        }
        (void)rig.Wait([&] { return rig.hotspot->KeyedStations() == 0; }, 5000);
        rig.hotspot->ForgetLeftStations();
        if (AdmissionJoin(rig, laptop) &&
            rig.Step(rig.Wait([&] { return rig.hotspot->KeyedStations() == 1; }, 20000), "station keyed again")) {
            return true;
        }
        if (attempt == 3 || rig.AnyGone()) {
            return false;
        }
        (void)rig.Wait([] { return false; }, 10000);
        rig.stoppedAt.clear();
    }
}

class SoftApAdmission : public ::testing::TestWithParam<std::pair<uint16_t, uint16_t>> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qzl-admission-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

// The runs: every copy of a task's message ("ZV51") made during the admission (the OS's
// association-response task's among them), and a few allocations spread over the rest of it.
TEST_P(SoftApAdmission, EveryRefusedAllocationOfTheAdmissionEndsCleanAndTheStationJoinsAfterwards)
{
    const auto [hotspotChip, stationChip] = GetParam();
    const std::string world = AdmissionWorld(hotspotChip, stationChip);
    AdmissionWindow window;
    std::vector<std::string> requests;
    {
        Rig rig(root_, world, {hotspotChip, stationChip});
        rig.Arm(Kind::Allocation, 0);
        ASSERT_TRUE(HotspotAdmission(rig, &window)) << "without a fault the admission stopped at " << rig.stoppedAt;
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << "without a fault: " << f;
        }
        requests = rig.counts.requests;
    }
    ASSERT_LT(window.from, window.to);
    std::set<unsigned> chosen;
    for (unsigned n = window.from; n <= window.to && n <= requests.size(); ++n) {
        if (requests[n - 1].rfind("ZV51", 0) == 0) {
            chosen.insert(n);
        }
    }
    EXPECT_FALSE(chosen.empty()) << "no task of the admission copied its message";
    constexpr unsigned kSpread = 4;
    const unsigned stride = std::max(1u, (window.to - window.from + 1) / kSpread);
    for (unsigned n = window.from; n <= window.to; n += stride) {
        chosen.insert(n);
    }
    unsigned fired = 0;
    for (const unsigned n : chosen) {
        const std::string what = n <= requests.size() ? requests[n - 1] : "beyond the run without a fault";
        SCOPED_TRACE("allocation " + std::to_string(n) + " (" + what + ")");
        Rig rig(root_, world, {hotspotChip, stationChip});
        rig.Arm(Kind::Allocation, n);
        AdmissionWindow ignored;
        const bool done = HotspotAdmission(rig, &ignored);
        const bool hit = rig.Fired();
        fired += hit ? 1 : 0;
        if (!hit && !done) {
            ADD_FAILURE() << "stopped at \"" << rig.stoppedAt << "\" with no fault";
        }
        if (hit && !rig.AnyGone()) {
            CheckTold(rig);
            rig.Disarm();
            const std::string stopped = rig.stoppedAt;
            rig.stoppedAt.clear();
            if (!AdmissionAgain(rig)) {
                ADD_FAILURE() << "with the fault taken away the laptop was not admitted again: stopped at \""
                              << rig.stoppedAt << "\" (the run had stopped at \"" << stopped << "\")\n"
                              << "hotspot steps: " << rig.hotspot->Steps().size();
            }
        }
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f;
        }
    }
    std::printf("soft AP admission sweep: chips %04X/%04X, allocations %u..%u, %zu runs, %u fired\n", hotspotChip,
                stationChip, window.from, window.to, chosen.size(), fired);
    EXPECT_GT(fired, 0u);
}

std::string AdmissionName(const ::testing::TestParamInfo<std::pair<uint16_t, uint16_t>>& info)
{
    char name[24];
    std::snprintf(name, sizeof(name), "Hotspot%04X_Station%04X", static_cast<unsigned>(info.param.first),
                  static_cast<unsigned>(info.param.second));
    return name;
}

INSTANTIATE_TEST_SUITE_P(Chips, SoftApAdmission,
                         ::testing::Values(std::make_pair(uint16_t{0x3502}, uint16_t{0x3602}),
                                           std::make_pair(uint16_t{0x3602}, uint16_t{0x3502})),
                         AdmissionName);

}  // namespace
}  // namespace faults
