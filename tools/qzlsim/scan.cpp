// The scan scenario: the OS starts a device whose radio is on a simulated world (the built-in one, a
// world file, or the frames of a capture replayed into the air), sends one scan task of every
// channel, reads the BSS list back and prints the networks as a person expects them (BSSID, SSID,
// band, channel and width, signal, security, PHY), then the driver's scan statistics and what the
// firmware's scan engine did for it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "air/world.h"
#include "Common/mlme/mlmesync_bss_types.h"
#include "explain.h"
#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/host/wifi_service.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "scenario.h"
#include "world.h"

namespace qzlsim {
namespace {

std::string g_replay;
// The capture of --replay as it was read and checked before the run: a pipe is read once.
std::optional<sim::air::PcapFile> g_replayed;

// The networks our antenna heard (the BSSIDs of beacons and probe responses it received), counted
// on their way to the capture, which gets every frame as before.
class HeardNetworks : public sim::air::CaptureSink {
public:
    explicit HeardNetworks(std::shared_ptr<sim::air::CaptureSink> next) : next_(std::move(next)) {}
    void Captured(const sim::air::Bytes& frame, sim::air::Channel c, int64_t time, std::optional<int8_t> signal) override
    {
        // Beacons (0x80) and probe responses (0x50) that a device received (a signal is known): BSSID
        // at offset 16.
        if (signal && frame.size() >= 22 && (frame[0] == 0x80 || frame[0] == 0x50)) {
            std::array<uint8_t, 6> bssid{};
            std::copy(frame.begin() + 16, frame.begin() + 22, bssid.begin());
            std::lock_guard<std::mutex> lock(mutex_);
            bssids_.insert(bssid);
        }
        if (next_) {
            next_->Captured(frame, c, time, signal);
        }
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bssids_.size();
    }

private:
    std::shared_ptr<sim::air::CaptureSink> next_;
    mutable std::mutex mutex_;
    std::set<std::array<uint8_t, 6>> bssids_;
};

std::string MacOf(const kshim::host::MacAddress& m)
{
    return sim::air::MacText(sim::air::Mac{m[0], m[1], m[2], m[3], m[4], m[5]});
}

// The element of a frame body (fixed fields, then elements) with this id, or with id 255 and this
// extension id; only whole elements are looked at.
std::optional<std::vector<uint8_t>> FindIn(const std::vector<uint8_t>& body, uint8_t id, int extension = -1)
{
    for (size_t pos = 12; pos + 2 <= body.size() && pos + 2 + body[pos + 1] <= body.size(); pos += 2 + body[pos + 1]) {
        const uint8_t* e = body.data() + pos + 2;
        const uint8_t length = body[pos + 1];
        if (body[pos] == id && extension < 0) {
            return std::vector<uint8_t>(e, e + length);
        }
        if (body[pos] == 255 && extension >= 0 && length >= 1 && e[0] == extension) {
            return std::vector<uint8_t>(e + 1, e + length);
        }
    }
    return std::nullopt;
}

// The key managements of an RSN or WPA element body from its AKM list (after the version, the group
// suite and the pairwise list); false when the body ends before the list.
struct KeyManagement {
    bool psk = false;    // 00-0F-AC:2 and 6 (SHA-256), 4 (FT); WPA 00-50-F2:2
    bool sae = false;    // 8, 9 (FT), 24 and 25 (SAE with other groups)
    bool dot1x = false;  // 1, 5 (SHA-256), 3 and 13 (FT), 11 and 12 (Suite B); WPA 00-50-F2:1
    bool owe = false;    // 18
    bool ft = false;     // 3, 4, 9, 13
};
bool AkmsOf(const std::vector<uint8_t>& r, size_t versionAt, KeyManagement* k)
{
    size_t pos = versionAt + 2 + 4;
    if (pos + 2 > r.size()) {
        return false;
    }
    pos += 2 + 4u * (r[pos] | (r[pos + 1] << 8));
    if (pos + 2 > r.size()) {
        return false;
    }
    const unsigned akms = r[pos] | (r[pos + 1] << 8);
    for (unsigned i = 0; i < akms && pos + 2 + 4 * (i + 1) <= r.size(); ++i) {
        const uint8_t type = r[pos + 2 + 4 * i + 3];
        k->psk = k->psk || type == 2 || type == 4 || type == 6;
        k->sae = k->sae || type == 8 || type == 9 || type == 24 || type == 25;
        k->dot1x = k->dot1x || type == 1 || type == 3 || type == 5 || type == 11 || type == 12 || type == 13;
        k->owe = k->owe || type == 18;
        k->ft = k->ft || type == 3 || type == 4 || type == 9 || type == 13;
    }
    return true;
}

// The security column: WPA (the WPA element) and WPA2/WPA3 (the RSN element) by their key management
// (PSK, SAE, 802.1X, OWE, with FT when fast transition is offered), WEP for privacy without either.
std::string Security(const kshim::host::BssListEntry& b)
{
    const std::vector<uint8_t>& body = b.Body();
    std::optional<std::vector<uint8_t>> wpa;
    for (size_t pos = 12; pos + 2 <= body.size() && pos + 2 + body[pos + 1] <= body.size(); pos += 2 + body[pos + 1]) {
        const uint8_t* e = body.data() + pos + 2;
        if (body[pos] == 221 && body[pos + 1] >= 4 && e[0] == 0x00 && e[1] == 0x50 && e[2] == 0xF2 && e[3] == 0x01) {
            wpa = std::vector<uint8_t>(e, e + body[pos + 1]);
            break;
        }
    }
    KeyManagement w;
    const bool hasWpa = wpa && AkmsOf(*wpa, 4, &w);
    if (std::optional<std::vector<uint8_t>> rsn = FindIn(body, 48)) {
        KeyManagement k;
        if (!AkmsOf(*rsn, 0, &k)) {
            return "RSN";
        }
        std::string name = k.owe && !k.psk && !k.sae && !k.dot1x ? "OWE"
                           : k.psk && k.sae                      ? "WPA2/WPA3"
                           : k.sae                               ? "WPA3-SAE"
                           : k.psk                               ? "WPA2-PSK"
                           : k.dot1x                             ? "WPA2-802.1X"
                                                                 : "RSN";
        if (hasWpa) {
            name = "WPA/" + name;
        }
        return k.ft ? name + " FT" : name;
    }
    if (wpa) {
        return w.dot1x && !w.psk ? "WPA-802.1X" : "WPA-PSK";
    }
    return body.size() >= 12 && (body[10] & 0x10) != 0 ? "WEP" : "open";
}

std::string Phy(const kshim::host::BssListEntry& b)
{
    const std::vector<uint8_t>& body = b.Body();
    std::string phy;
    const auto add = [&phy](const char* name) { phy += (phy.empty() ? "" : "/") + std::string(name); };
    if (FindIn(body, 45)) {
        add("HT");
    }
    if (FindIn(body, 191)) {
        add("VHT");
    }
    if (FindIn(body, 255, 35)) {
        add("HE");
    }
    if (FindIn(body, 255, 108)) {
        add("EHT");
    }
    return phy.empty() ? "legacy" : phy;
}

unsigned WidthMhz(const kshim::host::BssListEntry& b)
{
    const std::vector<uint8_t>& body = b.Body();
    // EHT Operation: parameters, basic EHT-MCS and NSS set (4 bytes), then, when bit 0 of the parameters
    // says so, the operation information whose control field's bits 0-2 give the width (up to 320 MHz).
    if (std::optional<std::vector<uint8_t>> eht = FindIn(body, 255, 106); eht && eht->size() >= 8 && ((*eht)[0] & 0x01) != 0) {
        static const unsigned kWidths[8] = {20, 40, 80, 160, 320, 20, 20, 20};
        return kWidths[(*eht)[5] & 0x07];
    }
    if (std::optional<std::vector<uint8_t>> he = FindIn(body, 255, 36); he && he->size() >= 6 && (((*he)[2] >> 1) & 1) != 0) {
        // HE Operation with its 6 GHz Operation Information after the parameters, colour and MCS set
        // (and the optional VHT information and co-hosted fields, absent here).
        const size_t at = 6 + (((*he)[1] & 0x40) != 0 ? 3 : 0) + (((*he)[1] & 0x80) != 0 ? 1 : 0);
        if (at + 2 <= he->size()) {
            static const unsigned kWidths[4] = {20, 40, 80, 160};
            return kWidths[(*he)[at + 1] & 0x03];
        }
    }
    if (std::optional<std::vector<uint8_t>> vht = FindIn(body, 192); vht && vht->size() >= 3 && (*vht)[0] != 0) {
        // VHT Operation channel width: 1 is 80 MHz, or 160 (and 80+80) MHz when the second centre
        // segment is set (8 channels from the first for 160, further for 80+80); 2 (160) and 3 (80+80)
        // are the older forms of the same.
        switch ((*vht)[0]) {
        case 1: return (*vht)[2] != 0 ? 160 : 80;
        case 2:
        case 3: return 160;
        default: return 80;
        }
    }
    if (std::optional<std::vector<uint8_t>> ht = FindIn(body, 61); ht && ht->size() >= 2) {
        return ((*ht)[1] & 0x04) != 0 && ((*ht)[1] & 0x03) != 0 ? 40 : 20;
    }
    return 20;
}

const char* WdiBandName(uint32_t bandId)
{
    switch (bandId) {
    case kshim::host::kWdiBand2G: return "2.4 GHz";
    case kshim::host::kWdiBand5G: return "5 GHz";
    case kshim::host::kWdiBand6G: return "6 GHz";
    default: return "? GHz";
    }
}

void PrintNetworks(const std::vector<kshim::host::BssListEntry>& list)
{
    std::vector<const kshim::host::BssListEntry*> sorted;
    for (const kshim::host::BssListEntry& b : list) {
        sorted.push_back(&b);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return a->bandId != b->bandId ? a->bandId < b->bandId : a->channel != b->channel ? a->channel < b->channel : a->bssid < b->bssid;
    });
    std::printf("networks found: %zu\n", sorted.size());
    std::printf("  %-17s  %-32s  %-7s  %4s  %5s  %7s  %-9s  %s\n", "BSSID", "SSID", "band", "chan", "width", "signal",
                "security", "PHY");
    for (const kshim::host::BssListEntry* b : sorted) {
        const std::vector<uint8_t> ssid = b->Ssid();
        std::string name = Escaped(std::string(ssid.begin(), ssid.end()));
        if (std::all_of(ssid.begin(), ssid.end(), [](uint8_t c) { return c == 0; })) {
            name = "(hidden)";
        }
        name.append(Characters(name) < 32 ? 32 - Characters(name) : 0, ' ');  // a column of 32 characters
        std::printf("  %-17s  %s  %-7s  %4u  %2u MHz  %3d dBm  %-9s  %s\n", MacOf(b->bssid).c_str(), name.c_str(),
                    WdiBandName(b->bandId), b->channel, WidthMhz(*b), b->rssi, Security(*b).c_str(), Phy(*b).c_str());
    }
}

// What the driver holds after the scan, and what the firmware's scan engine did for it.
void PrintStatistics(const MP_ADAPTER* a, sim::fw::ChipFirmware* firmware, int64_t scanStart)
{
    std::printf("the driver's scan statistics:\n");
    if (a != nullptr && a->ScanTable != nullptr) {
        const BSS_TABLE* t = a->ScanTable;
        unsigned perBand[4] = {};
        unsigned hidden = 0;
        for (ULONG i = 0; i < t->EntryCount && i < MAX_LEN_OF_BSS_TABLE; ++i) {
            const BSS_ENTRY& e = t->BssEntry[i];
            ++perBand[e.Band >= 1 && e.Band <= 3 ? e.Band : 0];
            const UCHAR length = e.SsidLen <= 32 ? e.SsidLen : 32;
            hidden += std::all_of(e.Ssid, e.Ssid + length, [](UCHAR c) { return c == 0; }) ? 1 : 0;
        }
        std::printf("  scan table: %u entries (2.4 GHz %u, 5 GHz %u, 6 GHz %u), %u without a name\n",
                    static_cast<unsigned>(t->EntryCount), perBand[1], perBand[2], perBand[3], hidden);
        std::printf("  scan sequence number: %u\n", a->Mlme.Scan.ScanSeqNum);
    }
    if (firmware == nullptr) {
        return;
    }
    const sim::fw::ScanEngineRecord record = firmware->Ram().Scan().Record();
    unsigned scans = 0;
    unsigned visits = 0;
    unsigned active = 0;
    unsigned frames = 0;
    // How long the radio stayed on a channel: active channels where nothing was heard (the minimum
    // dwell), the others (heard something, or passive), shortest and longest.
    int64_t quietMin = INT64_MAX, quietMax = 0, otherMin = INT64_MAX, otherMax = 0;
    for (const sim::fw::ScanRun& run : record.scans) {
        if (run.start < scanStart) {
            continue;
        }
        ++scans;
        for (const sim::fw::ScanVisit& v : run.visits) {
            ++visits;
            active += v.active ? 1 : 0;
            frames += v.frames;
            if (v.end > v.start) {
                const int64_t d = v.end - v.start;
                int64_t& low = v.active && v.frames == 0 ? quietMin : otherMin;
                int64_t& high = v.active && v.frames == 0 ? quietMax : otherMax;
                low = std::min(low, d);
                high = std::max(high, d);
            }
        }
    }
    unsigned probes = 0;
    for (const sim::fw::AirFrame& f : record.transmitted) {
        probes += f.time >= scanStart ? 1 : 0;
    }
    std::printf("  firmware scans: %u, channels visited %u (%u active, %u passive), probe requests sent %u\n", scans,
                visits, active, visits - active, probes);
    std::printf("  beacons and probe responses handed to the driver: %u (%llu not for us or outside a listening window)\n",
                frames, static_cast<unsigned long long>(record.framesFiltered));
    auto range = [](int64_t low, int64_t high) {
        if (low == INT64_MAX) {
            return std::string("none");
        }
        char text[48];
        std::snprintf(text, sizeof(text), low == high ? "%.1f ms" : "%.1f to %.1f ms", static_cast<double>(low) / 10000.0,
                      static_cast<double>(high) / 10000.0);
        return std::string(text);
    };
    std::printf("  time on a channel: active with nothing heard %s; heard something or passive %s\n",
                range(quietMin, quietMax).c_str(), range(otherMin, otherMax).c_str());
}

int RunScan(const Run& run)
{
    size_t violations = 0;
    BeginRun(run, &violations);
    std::printf("qzlsim scan: a simulated chip of device id %s scans every channel\n", run.device.Text().c_str());
    std::string error;
    std::unique_ptr<sim::air::World> world;
    if (run.worldConfig != nullptr) {
        world = std::make_unique<sim::air::World>(*run.worldConfig);
    } else if (!g_replay.empty()) {
        world = sim::air::World::Empty();
    } else {
        world = sim::air::World::BuiltIn();
    }
    if (!world) {
        std::printf("the world cannot be used: %s\n", error.c_str());
        return 1;
    }
    if (g_replayed) {
        world->Replay(*g_replayed);
    }
    std::printf("the world: %s, %zu access points%s%s\n",
                !world->Config().name.empty() ? Escaped(world->Config().name).c_str()
                : !run.world.empty()         ? run.world.c_str()
                : !g_replay.empty()          ? "empty"
                                             : "built-in",
                world->AccessPoints().size(), g_replay.empty() ? "" : ", the frames of ", g_replay.c_str());
    if (!BeginCapture(*world, run, &error)) {
        std::printf("no capture: %s\n", error.c_str());
        return 1;
    }

    auto heard = std::make_shared<HeardNetworks>(world->Air().CaptureInUse());
    world->Air().SetCapture(heard);

    World chip(run.device.id);
    if (!chip.Install(run.files)) {
        return 1;
    }
    if (chip.Firmware() != nullptr) {
        world->Attach(*chip.Firmware());
    }
    kshim::host::Os os;
    kshim::host::OsDevice* device = chip.AddDevice(run, os);
    if (device == nullptr || !NT_SUCCESS(device->AddStatus())) {
        (void)RemoveAndUnload(os, device);
        return 1;
    }
    bool ok = false;
    const uint64_t mark = TraceMark();
    const NTSTATUS started = os.Start(device);
    if (!NT_SUCCESS(started) || device->State() != kshim::host::DeviceState::Started) {
        ExplainFailure(run, {"the device's start", started, mark, nullptr});
    } else if (!NT_SUCCESS(os.CreateAdapter(device, 0, WIFI_ADAPTER_WLAN_STATION))) {
        std::printf("the station port was not created\n");
    } else {
        kshim::host::WifiService wifi(os, device);
        (void)wifi.SetOperationMode(kshim::host::kWdiOperationModeStation);
        (void)wifi.WaitTask(10000);
        const int64_t start = kshim::host::ClockNow();
        const uint64_t scanMark = TraceMark();
        const NTSTATUS taken = wifi.StartScan({});
        if (taken != STATUS_SUCCESS) {
            ExplainFailure(run, {"the scan task", taken, scanMark, nullptr});
        } else if (!wifi.WaitScanComplete(60000)) {
            std::printf("the scan did not complete\n");
        } else if (!NT_SUCCESS(wifi.RefreshBssList())) {
            std::printf("the BSS list could not be read\n");
        } else {
            std::printf("scan complete after %.3f s (status 0x%X)\n",
                        static_cast<double>(kshim::host::ClockNow() - start) / 1e7,
                        static_cast<unsigned>(wifi.LastScanStatus()));
            PrintNetworks(wifi.BssList());
            const size_t listed = wifi.BssList().size();
            if (listed >= MAX_LEN_OF_BSS_TABLE && heard->Count() > listed) {
                std::printf("  not listed: %zu more networks were heard on the air; the driver's scan table holds %u\n",
                            heard->Count() - listed, static_cast<unsigned>(MAX_LEN_OF_BSS_TABLE));
            }
            PrintStatistics(QZCxGetAdapter(device->Handle()), chip.Firmware(), start);
            ok = wifi.LastScanStatus() == STATUS_SUCCESS;
        }
    }
    ok = EndCapture(*world, run) && ok;
    const bool clean = RemoveAndUnload(os, device);
    return ok && clean && violations == 0 ? 0 : 1;
}

// The capture to replay is read and checked whole before anything runs.
std::string CheckScan(const Run& run)
{
    if (g_replay.empty()) {
        return {};
    }
    if (!run.pcap.empty() && SameFile(run.pcap, g_replay)) {
        return "--pcap \"" + run.pcap + "\" names the capture to replay (--replay): the capture would overwrite it";
    }
    std::string error;
    g_replayed = sim::air::ReadPcapFile(g_replay, &error);
    return g_replayed ? std::string() : "--replay: " + error;
}

void AddScanOptions(CLI::App& command)
{
    command.add_option("--replay", g_replay, "replay the frames of this capture (pcap, link type 105 or 127) into the air")
        ->type_name("FILE.pcap")
        ->check(CLI::ExistingFile.description(""));
}

const Registration kScan({
    .name = "scan",
    .summary = "one scan of every channel: the networks the OS was told of",
    .details = "The OS starts the device with its radio on the world (the built-in one, --world, or an empty one\n"
               "with --replay's frames), sends one scan task of every channel and reads the BSS list back. Each\n"
               "network is printed with its BSSID, SSID, band, channel and width, signal, security and PHY, then\n"
               "the driver's scan table and what the firmware's scan engine did (scans, channels, probe requests).",
    .order = 60,
    .uses = kUsesDevice | kUsesWorld | kUsesPcap | kUsesFiles,
    .addOptions = AddScanOptions,
    .check = CheckScan,
    .run = RunScan,
});

}  // namespace
}  // namespace qzlsim
