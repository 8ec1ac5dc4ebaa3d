// The connect and roam scenarios: the OS starts a device whose radio is on a simulated world, scans,
// asks the driver to connect to a network by name, follows the link (association, link up with its
// speed, channel and PHY), holds it for a while and disconnects; the roam scenario lets the first
// access point fade until the driver asks for a roam and the OS roams to the other access point of
// the network. Each step is printed with its time on the stand-in's clock, what the access point
// saw of it, and, where the driver does not go on, the step where it stopped and the services on the
// way that are not built yet. The traffic scenario, once the link is up, sends frames to the access
// point, which echoes each one back, and counts what came back.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "air/world.h"
#include "air/world_file.h"
#include "explain.h"
#include "heap.h"
#include "kshim/host/control.h"
#include "kshim/host/net_queue.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/os.h"
#include "kshim/host/wifi_caps.h"
#include "kshim/host/wifi_service.h"
#include "kshim/trace.h"
#include "scenario.h"
#include "world.h"

// The connection tasks' messages come from the WDI TLV library's connect schema.
#include "kshim/wditlv.h"
namespace qzlsim {
namespace {

std::string g_ssid;
unsigned g_holdSeconds = 3;
bool g_psk = false;  // WPA2-PSK with the network's passphrase from the world file
bool g_sae = false;  // WPA3-SAE with it
bool g_h2e = false;  // SAE's password element by hash-to-element
bool g_wep = false;  // WEP with the network's key from the world file
// The OS's cipher numbers of the two WEP key lengths.
constexpr uint32_t kWdiCipherWep40 = 1;
constexpr uint32_t kWdiCipherWep104 = 5;
unsigned g_roams = 1;  // roam: how many times the station roams, each time away from a fading access point
unsigned g_frames = 1000;
unsigned g_size = 1500;

enum class Mode { Connect, Roam, Traffic };

std::string Mac(const kshim::host::MacAddress& m) { return sim::air::MacText(sim::air::Mac{m[0], m[1], m[2], m[3], m[4], m[5]}); }

// One connection run: the device, the world, the OS's service, and the printing of steps.
class Session {
public:
    Session(const Run& run, Mode mode)
        : run_(run), roam_(mode == Mode::Roam), traffic_(mode == Mode::Traffic), chip_(run.device.id)
    {
    }

    int Go(size_t* violations)
    {
        epoch_ = kshim::host::ClockNow();
        if (!LoadWorld()) {
            return 1;
        }
        kshim::host::OsDevice* device = nullptr;
        if (chip_.Firmware() == nullptr && !chip_.Install(run_.files)) {
            return 1;
        }
        if (chip_.Firmware() != nullptr) {
            world_->Attach(*chip_.Firmware());
        }
        const NTSTATUS started = StartDevice(&device);
        if (device == nullptr) {
            return 1;
        }
        bool ok = NT_SUCCESS(started) && device->State() == kshim::host::DeviceState::Started;
        if (ok) {
            ok = Connection(device);
        }
        ok = EndCapture(*world_, run_) && ok;
        wifi_.reset();
        const bool clean = RemoveAndUnload(os_, device);
        return ok && clean && *violations == 0 ? 0 : 1;
    }

private:
    bool LoadWorld()
    {
        std::string error;
        if (run_.worldConfig != nullptr) {
            world_ = std::make_unique<sim::air::World>(*run_.worldConfig);
        } else if (roam_) {
            world_ = sim::air::World::FromText(sim::air::RoamWorldText(), &error);
        } else {
            world_ = sim::air::World::BuiltIn();
        }
        if (!world_) {
            std::printf("the world cannot be used: %s\n", error.c_str());
            return false;
        }
        std::printf("the world: %s, %zu access points\n",
                    world_->Config().name.empty() ? run_.world.c_str() : Escaped(world_->Config().name).c_str(),
                    world_->AccessPoints().size());
        if (!BeginCapture(*world_, run_, &error)) {
            std::printf("no capture: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    NTSTATUS StartDevice(kshim::host::OsDevice** device)
    {
        kshim::host::OsDevice* added = chip_.AddDevice(run_, os_);
        if (added == nullptr || !NT_SUCCESS(added->AddStatus())) {
            (void)RemoveAndUnload(os_, added);
            return STATUS_UNSUCCESSFUL;
        }
        *device = added;
        const uint64_t mark = TraceMark();
        const NTSTATUS status = os_.Start(added);
        if (!NT_SUCCESS(status) || added->State() != kshim::host::DeviceState::Started) {
            ExplainFailure(run_, {"the device's start", status, mark, nullptr});
            return status;
        }
        std::printf("%s the device is up\n", Time().c_str());
        return status;
    }

    std::string Time() const
    {
        char text[32];
        std::snprintf(text, sizeof(text), "[%8.3f s]", static_cast<double>(kshim::host::ClockNow() - epoch_) / 1e7);
        return text;
    }
    std::string At(int64_t t) const
    {
        char text[32];
        std::snprintf(text, sizeof(text), "[%8.3f s]", static_cast<double>(t - epoch_) / 1e7);
        return text;
    }

    // Where the driver did not go on: the step, and the services on its way that are not built.
    bool Stopped(const std::string& step, int64_t since)
    {
        std::printf("%s the connection stops here: %s\n", Time().c_str(), step.c_str());
        // The services the step called, and the ones the connection needs that said so earlier
        // (the station's firmware BSS binding at bring-up, the machines' set-up).
        const std::set<std::string> needed = {"BindAndActivateStationBss", "MlmeAuthStateMachineInit",
                                              "MlmeAssocStateMachineInit", "MlmeAuthRspStateMachineInit",
                                              "WdiTaskConnect",           "WdiTaskRoam",
                                              "WdiTaskDisconnect",        "WdiTaskChangeOperationMode"};
        std::set<std::string> seen;
        std::string names;
        for (const kshim::host::TraceRecord& r : kshim::host::TraceSnapshot()) {
            if ((r.time >= since || needed.count(r.function) != 0) && IsNotBuiltRecord(r) && seen.insert(r.function).second) {
                names += (names.empty() ? "" : ", ") + r.function;
            }
        }
        if (!names.empty()) {
            std::printf("  services on its way that are not built yet: %s\n", names.c_str());
        } else {
            std::printf("  (no service on its way reported itself as not built: a fault to look into)\n");
        }
        return false;
    }

    // Steps of the OS's service from index `from` on, and with `answersFrom` what the access points
    // sent in answer since then (authentication, association, their own frames), all in time order;
    // returns the new end of the steps.
    size_t PrintSteps(size_t from, std::optional<int64_t> answersFrom = std::nullopt)
    {
        std::vector<std::pair<int64_t, std::string>> lines;
        char text[512];
        const auto& steps = wifi_->Steps();
        for (size_t i = from; i < steps.size(); ++i) {
            const kshim::host::ServiceStep& s = steps[i];
            // The steps are what the OS was told; a disassociation is the driver's indication (a roam
            // indicates one for the access point it leaves, with no frame on the air), not a frame.
            const std::string what = s.what == "disassociation" ? "disassociation indicated to the OS" : s.what;
            std::snprintf(text, sizeof(text), "%s %s%s%s (status 0x%X)", At(s.time).c_str(), what.c_str(),
                          s.detail.empty() ? "" : ": ", s.detail.c_str(), s.status);
            lines.emplace_back(s.time, text);
        }
        for (const auto& ap : world_->AccessPoints()) {
            // An answer already printed is not printed again (the steps after a roam or before a
            // disconnect start at the time the last ones ended).
            size_t& shown = answersShown_[ap.get()];
            const auto& sent = ap->GetRecord().sent;
            for (size_t i = answersFrom ? shown : sent.size(); i < sent.size(); ++i) {
                const sim::air::AccessPoint::Sent& s = sent[i];
                shown = i + 1;
                if (s.time < *answersFrom || s.frame.size() < 30) {
                    continue;
                }
                const uint16_t fc = sim::air::Le16(s.frame.data());
                const uint8_t* body = s.frame.data() + 24;
                switch (fc) {
                case sim::air::kFcAuth:
                    std::snprintf(text, sizeof(text), "%s   %s answers authentication: algorithm %u, sequence %u, status %u",
                                  At(s.time).c_str(), Escaped(ap->Config().name).c_str(), sim::air::Le16(body),
                                  sim::air::Le16(body + 2), sim::air::Le16(body + 4));
                    break;
                case sim::air::kFcAssocResp:
                case sim::air::kFcReassocResp:
                    std::snprintf(text, sizeof(text), "%s   %s answers %sassociation: status %u, AID %u", At(s.time).c_str(),
                                  Escaped(ap->Config().name).c_str(), fc == sim::air::kFcReassocResp ? "re" : "",
                                  sim::air::Le16(body + 2), sim::air::Le16(body + 4) & 0x3FFF);
                    break;
                default:
                    std::snprintf(text, sizeof(text), "%s   %s sends frame control 0x%04X", At(s.time).c_str(),
                                  Escaped(ap->Config().name).c_str(), fc);
                    break;
                }
                lines.emplace_back(s.time, text);
            }
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [time, line] : lines) {
            std::printf("%s\n", line.c_str());
        }
        return steps.size();
    }

    void PrintLink()
    {
        const kshim::host::ConnectionView& c = wifi_->Connection();
        const sim::air::AccessPoint* ap =
            world_->FindAccessPoint(sim::air::Mac{c.bssid[0], c.bssid[1], c.bssid[2], c.bssid[3], c.bssid[4], c.bssid[5]});
        // The link as the access point agreed it with the station at its (re)association: the PHY
        // both announced and the width both can use (not the access point's own PHY and width).
        std::string phy = "legacy";
        std::string channel = "?";
        if (ap != nullptr) {
            const sim::air::ApState state = ap->StateAt(kshim::host::ClockNow());
            unsigned width = state.widthMhz;
            for (const sim::air::StationInfo& station : ap->Stations()) {
                if (station.state == sim::air::StationState::Associated) {
                    phy = sim::air::LinkPhyName(station.link.phy);
                    width = station.link.widthMhz;
                }
            }
            channel = std::string(sim::air::BandText(state.channel.band)) + " channel " +
                      std::to_string(state.channel.number) + ", " + std::to_string(width) + " MHz";
        }
        if (c.link) {
            std::printf("link up with %s: transmit %.1f Mb/s, receive %.1f Mb/s, quality %u%%, %s, %s\n",
                        Mac(c.bssid).c_str(), c.link->txKbps / 1000.0, c.link->rxKbps / 1000.0, c.link->quality,
                        channel.c_str(), phy.c_str());
        } else {
            std::printf("associated with %s (%s, %s), no link state indicated yet\n", Mac(c.bssid).c_str(),
                        channel.c_str(), phy.c_str());
        }
    }

    // A request the world cannot satisfy (a user's mistake, not a fault of the driver): one line
    // saying why.
    bool Refused(const std::string& why)
    {
        std::printf("%s not connected: %s\n", Time().c_str(), why.c_str());
        return false;
    }

    // The security options against what the network offers (its security and the key managements
    // its RSN element names); empty when they fit.
    static std::string SecurityMismatch(const std::string& ssid, const sim::air::ApConfig& config)
    {
        const std::string name = "\"" + ssid + "\"";
        const char* const asked = g_psk ? "--psk" : g_sae ? "--sae" : g_wep ? "--wep" : nullptr;
        switch (config.security) {
        case sim::air::Security::Open:
            return asked != nullptr ? name + " is an open network: connect without " + asked : "";
        case sim::air::Security::Wep:
            return g_wep ? "" : name + " uses WEP: connect with --wep (the world file's WEP key)";
        case sim::air::Security::WpaWpa2:
            return g_psk ? "" : name + " is secured with WPA/WPA2-PSK: connect with --psk";
        case sim::air::Security::Wpa2Psk:
        case sim::air::Security::Wpa3Sae:
        case sim::air::Security::Wpa2Wpa3:
            break;
        }
        // An RSN network: PSK (also with fast transition) and SAE as its key managements say.
        bool psk = false;
        bool sae = false;
        for (const uint8_t akm : sim::air::OfferedAkms(config)) {
            psk = psk || akm == 2 || akm == 4;
            sae = sae || akm == 8;
        }
        if ((g_psk && psk) || (g_sae && sae)) {
            return "";
        }
        const std::string offered = psk && sae ? "WPA2-PSK and WPA3-SAE" : psk ? "WPA2-PSK" : sae ? "WPA3-SAE" : "";
        const std::string use = psk && sae ? "--psk or --sae" : psk ? "--psk" : "--sae";
        if (offered.empty()) {
            return name + " offers no key management the testbed connects with";
        }
        if (g_psk || g_sae) {
            return name + " offers " + offered + " only, not " + (g_psk ? "WPA2-PSK" : "WPA3-SAE") + ": connect with " + use;
        }
        return name + " is secured with " + offered + ": connect with " + use;
    }

    bool Connection(kshim::host::OsDevice* device)
    {
        if (!NT_SUCCESS(os_.CreateAdapter(device, 0, WIFI_ADAPTER_WLAN_STATION))) {
            return Stopped("the station port was not created", kshim::host::ClockNow());
        }
        wifi_ = std::make_unique<kshim::host::WifiService>(os_, device);
        (void)wifi_->SetOperationMode(kshim::host::kWdiOperationModeStation);
        (void)wifi_->WaitTask(10000);

        // Scan.
        int64_t since = kshim::host::ClockNow();
        std::printf("%s scan of every channel\n", Time().c_str());
        kshim::host::ScanParameters scan;
        if (wifi_->StartScan(scan) != STATUS_SUCCESS || !wifi_->WaitScanComplete(60000) ||
            !NT_SUCCESS(wifi_->RefreshBssList())) {
            return Stopped("the scan did not complete", since);
        }
        std::printf("%s scan complete (status 0x%X): %zu networks\n", Time().c_str(),
                    static_cast<unsigned>(wifi_->LastScanStatus()), wifi_->BssList().size());
        const std::string ssid = !g_ssid.empty() ? g_ssid : roam_ ? "Campus" : "Guest";
        const std::string shown = Escaped(ssid);  // as it is printed: no byte of it reaches the terminal raw
        const auto strongest = [&](bool print) {
            const kshim::host::BssListEntry* found = nullptr;
            for (const kshim::host::BssListEntry& e : wifi_->BssList()) {
                const std::vector<uint8_t> name = e.Ssid();
                if (print) {
                    std::printf("  %s %-12s channel %3u  %4d dBm\n", Mac(e.bssid).c_str(),
                                Escaped(std::string(name.begin(), name.end())).c_str(), e.channel, e.rssi);
                }
                if (std::string(name.begin(), name.end()) == ssid && (found == nullptr || e.rssi > found->rssi)) {
                    found = &e;
                }
            }
            return found;
        };
        const kshim::host::BssListEntry* best = strongest(true);
        std::string names;
        bool named = false;  // the world has an access point of that name
        for (const auto& ap : world_->AccessPoints()) {
            const sim::air::ApConfig config = ap->Config();
            const std::string n(config.ssid.begin(), config.ssid.end());
            named = named || n == ssid;
            if (!n.empty() && names.find("\"" + Escaped(n) + "\"") == std::string::npos) {
                names += (names.empty() ? "" : ", ") + ("\"" + Escaped(n) + "\"");
            }
        }
        if (best == nullptr && named) {
            // A hidden network answers only probe requests that name it, and its beacons carry no name:
            // the OS scans again for the network by its name, as it does for a network it was told to
            // join that the broadcast scan did not list.
            since = kshim::host::ClockNow();
            std::printf("%s \"%s\" is not in the list: a scan of every channel for it by name\n", Time().c_str(),
                        shown.c_str());
            kshim::host::ScanParameters directed;
            directed.ssids = {std::vector<uint8_t>(ssid.begin(), ssid.end())};
            if (wifi_->StartScan(directed) != STATUS_SUCCESS || !wifi_->WaitScanComplete(60000) ||
                !NT_SUCCESS(wifi_->RefreshBssList())) {
                return Stopped("the scan by name did not complete", since);
            }
            best = strongest(false);
            std::printf("%s scan complete (status 0x%X): %s\n", Time().c_str(),
                        static_cast<unsigned>(wifi_->LastScanStatus()),
                        best != nullptr ? ("\"" + shown + "\" answered from " + Mac(best->bssid)).c_str()
                                        : ("no answer for \"" + shown + "\"").c_str());
        }
        if (best == nullptr) {
            if (named) {
                // A network only on a band the chip has no radio for is not heard at all: say so.
                std::set<sim::air::Band> bandsOfNetwork;
                for (const auto& ap : world_->AccessPoints()) {
                    const sim::air::ApConfig config = ap->Config();
                    if (std::string(config.ssid.begin(), config.ssid.end()) == ssid) {
                        bandsOfNetwork.insert(config.channel.band);
                    }
                }
                std::set<uint32_t> radios;
                std::string reported;
                for (const kshim::host::WifiBandRecord& band : kshim::host::WifiCapabilitiesOf(device->Handle()).bands) {
                    radios.insert(band.info.BandID);
                    reported += std::string(reported.empty() ? "" : ", ") +
                                (band.info.BandID == WIFI_BAND_ID_2G   ? "2.4 GHz"
                                 : band.info.BandID == WIFI_BAND_ID_5G ? "5 GHz"
                                                                       : "6 GHz");
                }
                const bool only6 = bandsOfNetwork.size() == 1 && *bandsOfNetwork.begin() == sim::air::Band::B6G;
                if (only6 && !radios.empty() && radios.count(WIFI_BAND_ID_6G) == 0) {
                    return Refused("\"" + shown + "\" is on 6 GHz only, and the chip of device id " + run_.device.Text() +
                                   " has no 6 GHz radio (the bands it reported to the OS: " + reported + ")");
                }
                return Refused("no access point of \"" + shown + "\" was heard");
            }
            return Refused("the world has no network named \"" + shown + "\"" +
                           (names.empty() ? std::string(" (it has no named network)") : " (its networks: " + names + ")"));
        }

        // The passphrase options against the network's security, before the driver is asked: the
        // driver chooses among the access points of the network, so the options must fit one of them
        // (the strongest that fits stands for the network from here on).
        const auto configOf = [&](const kshim::host::BssListEntry& e) {
            return world_->FindAccessPoint(sim::air::Mac{e.bssid[0], e.bssid[1], e.bssid[2], e.bssid[3], e.bssid[4], e.bssid[5]});
        };
        size_t heardOfNetwork = 0;
        std::string mismatch;
        const kshim::host::BssListEntry* fitting = nullptr;
        for (const kshim::host::BssListEntry& e : wifi_->BssList()) {
            const std::vector<uint8_t> name = e.Ssid();
            if (std::string(name.begin(), name.end()) != ssid) {
                continue;
            }
            ++heardOfNetwork;
            const sim::air::AccessPoint* ap = configOf(e);
            const std::string why = ap != nullptr ? SecurityMismatch(shown, ap->Config()) : std::string();
            if (why.empty() && (fitting == nullptr || e.rssi > fitting->rssi)) {
                fitting = &e;
            } else if (!why.empty() && (mismatch.empty() || &e == best)) {
                mismatch = why;
            }
        }
        if (fitting == nullptr && !mismatch.empty()) {
            return Refused(mismatch);
        }
        if (fitting != nullptr) {
            best = fitting;
        }

        // Join, authentication, association, link up. The driver chooses the access point among those
        // of the network: the one it joined is named once the connect task has completed.
        if (heardOfNetwork > 1) {
            std::printf("%s join \"%s\": %zu access points of it heard, the strongest %s on channel %u, %d dBm; the "
                        "driver chooses\n",
                        Time().c_str(), shown.c_str(), heardOfNetwork, Mac(best->bssid).c_str(), best->channel, best->rssi);
        } else {
            std::printf("%s join \"%s\": %s on channel %u, %d dBm\n", Time().c_str(), shown.c_str(),
                        Mac(best->bssid).c_str(), best->channel, best->rssi);
        }
        since = kshim::host::ClockNow();
        kshim::host::ConnectParameters params;
        params.ssid.assign(ssid.begin(), ssid.end());
        if (g_psk || g_sae) {
            // A secured network: the passphrase the user types is the world's; CCMP both ways, protected
            // management frames when the network offers them.
            const sim::air::AccessPoint* ap = world_->FindAccessPoint(
                sim::air::Mac{best->bssid[0], best->bssid[1], best->bssid[2], best->bssid[3], best->bssid[4], best->bssid[5]});
            if (ap == nullptr || ap->Config().passphrase.empty()) {
                return Refused("the world file gives no passphrase for \"" + shown + "\"");
            }
            params.passphrase = ap->Config().passphrase;
            params.authAlgorithms = {g_sae ? kshim::host::kWdiAuthWpa3Sae : kshim::host::kWdiAuthRsnaPsk};
            params.unicastCiphers = {kshim::host::kWdiCipherCcmp};
            params.multicastCiphers = {kshim::host::kWdiCipherCcmp};
            params.mfpEnabled = true;
            params.saeHashToElement = g_h2e;
            std::printf("%s %s with the world's passphrase%s\n", Time().c_str(), g_sae ? "WPA3-SAE" : "WPA2-PSK",
                        g_sae ? (g_h2e ? ", hash-to-element" : ", hunting-and-pecking") : "");
        } else if (g_wep) {
            // A WEP network: the world's key as the OS's default key 0, then open-system
            // authentication, or shared-key authentication where the access point takes only that.
            const sim::air::AccessPoint* ap = world_->FindAccessPoint(
                sim::air::Mac{best->bssid[0], best->bssid[1], best->bssid[2], best->bssid[3], best->bssid[4], best->bssid[5]});
            const sim::air::ApConfig config = ap != nullptr ? ap->Config() : sim::air::ApConfig{};
            const sim::air::Bytes wepKey = sim::air::WepKey(config);
            if (wepKey.empty()) {
                return Refused("the world file gives no WEP key (5 or 13 characters, 10 or 26 hex digits) for \"" + shown + "\"");
            }
            const std::vector<uint16_t>& algorithms = config.authAlgorithms;
            const bool shared = std::find(algorithms.begin(), algorithms.end(), sim::air::kAuthOpenSystem) == algorithms.end();
            kshim::host::CipherKey key;
            key.cipher = wepKey.size() == 5 ? kWdiCipherWep40 : kWdiCipherWep104;
            key.pairwise = false;
            key.keyId = 0;
            key.key = wepKey;
            if (wifi_->AddCipherKeys({key}) != STATUS_SUCCESS || wifi_->SetDefaultKeyId(0) != STATUS_SUCCESS) {
                return Stopped("the driver did not take the WEP key", since);
            }
            params.authAlgorithms = {shared ? kshim::host::kWdiAuthSharedKey : kshim::host::kWdiAuthOpen};
            params.unicastCiphers = {key.cipher};
            params.multicastCiphers = {key.cipher};
            std::printf("%s %s with the world's key, %s authentication\n", Time().c_str(),
                        wepKey.size() == 5 ? "WEP-40" : "WEP-104", shared ? "shared-key" : "open-system");
        }
        size_t printed = wifi_->Steps().size();
        const NTSTATUS taken = wifi_->Connect(params);
        if (taken != STATUS_SUCCESS) {
            printed = PrintSteps(printed);
            return Stopped("the driver refused the connect task with " + StatusText(taken), since);
        }
        const bool completed = wifi_->WaitTask(60000);
        printed = PrintSteps(printed, since);
        if (!completed) {
            return Stopped("the connect task did not complete", since);
        }
        if (wifi_->Connection().state != kshim::host::ConnectionState::Connected) {
            return Stopped("the connect task ended without a connection", since);
        }
        if (heardOfNetwork > 1) {
            const kshim::host::MacAddress& joined = wifi_->Connection().bssid;
            unsigned channel = 0;
            for (const kshim::host::BssListEntry& e : wifi_->BssList()) {
                channel = e.bssid == joined ? e.channel : channel;
            }
            std::printf("%s joined %s on channel %u\n", Time().c_str(), Mac(joined).c_str(), channel);
        }
        PrintLink();
        if (!params.passphrase.empty()) {
            // The 4-way handshake over the data path; the keys' indexes and ciphers (never their bytes).
            const bool keyed = wifi_->WaitHandshake(60000);
            printed = PrintSteps(printed);
            if (!keyed) {
                return Stopped("the 4-way handshake did not complete", since);
            }
            for (const kshim::host::InstalledKeyRecord& k : wifi_->InstalledKeys()) {
                std::printf("  key %u %s, OS cipher %u, installed with status 0x%X\n", k.keyId,
                            k.pairwise ? "pairwise" : "group", k.cipher, static_cast<unsigned>(k.status));
            }
        }

        for (unsigned round = 1; roam_ && round <= g_roams; ++round) {
            since = kshim::host::ClockNow();
            const kshim::host::MacAddress first = wifi_->Connection().bssid;
            sim::air::AccessPoint* ap =
                world_->FindAccessPoint(sim::air::Mac{first[0], first[1], first[2], first[3], first[4], first[5]});
            if (g_roams > 1) {
                std::printf("%s roam %u of %u\n", Time().c_str(), round, g_roams);
            }
            // Every other access point of the network is back at its own signal, so the one that
            // faded before is a candidate again.
            for (const auto& other : world_->AccessPoints()) {
                if (other.get() != ap && other->Config().ssid == ap->Config().ssid) {
                    sim::air::ApEvent back;
                    back.at = kshim::host::ClockNow();
                    back.kind = sim::air::ApEventKind::Signal;
                    back.signalDbm = other->Config().signalDbm;
                    other->Schedule(back);
                }
            }
            sim::air::ApEvent fade;
            fade.at = kshim::host::ClockNow();
            fade.kind = sim::air::ApEventKind::Signal;
            fade.signalDbm = -90;
            fade.rampMs = 3000;
            ap->Schedule(fade);
            std::printf("%s %s fades to -90 dBm over 3 s\n", Time().c_str(), Escaped(ap->Config().name).c_str());
            if (!wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 60000)) {
                printed = PrintSteps(printed);
                return Stopped("the driver did not ask for a roam", since);
            }
            printed = PrintSteps(printed);
            if (wifi_->StartScan(scan) != STATUS_SUCCESS || !wifi_->WaitScanComplete(60000) ||
                !NT_SUCCESS(wifi_->RefreshBssList())) {
                return Stopped("the roam's scan did not complete", since);
            }
            params.roamTrigger = 2;
            if (wifi_->Roam(params) != STATUS_SUCCESS || !wifi_->WaitTask(60000)) {
                printed = PrintSteps(printed);
                return Stopped("the roam task did not complete", since);
            }
            printed = PrintSteps(printed, since);
            if (wifi_->Connection().roams != round || wifi_->Connection().bssid == first) {
                return Stopped("the roam task ended without a roam", since);
            }
            std::printf("roamed (a reassociation, not a new connection): ");
            PrintLink();
            if (!params.passphrase.empty()) {
                const bool keyed = wifi_->WaitHandshake(60000);
                printed = PrintSteps(printed);
                if (!keyed) {
                    return Stopped("the 4-way handshake after the roam did not complete", since);
                }
            }
            SettleHeap();
        }

        if (traffic_ && !Traffic(device)) {
            return false;
        }

        // Hold, then disconnect.
        since = kshim::host::ClockNow();
        std::printf("%s holding the link for %u s\n", Time().c_str(), g_holdSeconds);
        // The hold is simulated time, in steps of at most 10 s with a line after each for a long one;
        // the real-time bound only keeps a stuck run from hanging.
        const int64_t holdEnd = since + static_cast<int64_t>(g_holdSeconds) * 1000 * 10000;
        constexpr int64_t kHoldStep = 10 * 1000 * 10000;
        for (int64_t at = since; at < holdEnd && wifi_->Connection().state == kshim::host::ConnectionState::Connected;) {
            at = std::min(holdEnd, at + kHoldStep);
            (void)wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 10 * 1000 + 60000, at);
            printed = PrintSteps(printed);
            if (at < holdEnd && wifi_->Connection().state == kshim::host::ConnectionState::Connected) {
                std::printf("%s link held for %lld s of %u\n", Time().c_str(),
                            static_cast<long long>((kshim::host::ClockNow() - since) / 10000000), g_holdSeconds);
                std::fflush(stdout);
            }
        }
        printed = PrintSteps(printed);
        if (wifi_->Connection().state != kshim::host::ConnectionState::Connected) {
            return Stopped("the link went down while held", since);
        }
        std::printf("%s link held; the OS disconnects\n", Time().c_str());
        if (wifi_->Disconnect() != STATUS_SUCCESS || !wifi_->WaitTask(20000)) {
            printed = PrintSteps(printed);
            return Stopped("the disconnect task did not complete", since);
        }
        (void)PrintSteps(printed, since);
        std::printf("%s disconnected\n", Time().c_str());
        return true;
    }

    // Runs one of the OS's calls and adds the time it took to `all`, and the part of it the simulated
    // chip spent serving the driver's register accesses to `chip`.
    template <typename Call>
    void Timed(uint64_t* all, uint64_t* chip, const Call& call)
    {
        sim::chip::Chip& device = chip_.Chip();
        device.MeterAccesses(true);
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto spent = std::chrono::steady_clock::now() - start;
        *chip += device.MeteredNanoseconds();
        device.MeterAccesses(false);
        *all += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    }

    // Frames both ways over the link: g_frames frames of g_size bytes (802.11 header included) to the
    // access point, which echoes each one; the OS's transmit queue gets them back as sent and its
    // receive queue takes the echoes. Prints what went and came back, the block-ack agreements and
    // the time the OS's calls into the driver took per packet, the simulated chip's share left out.
    bool Traffic(kshim::host::OsDevice* device)
    {
        namespace host = kshim::host;
        const int64_t since = host::ClockNow();
        const host::MacAddress bssid = wifi_->Connection().bssid;
        sim::air::AccessPoint* ap =
            world_->FindAccessPoint(sim::air::Mac{bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]});
        const std::vector<NETADAPTER> nets = host::NetAdaptersOf(device->Handle());
        host::NetAdapterRecord adapter;
        if (ap == nullptr || nets.empty() || !host::DescribeNetAdapter(nets.back(), &adapter) ||
            adapter.currentAddress.size() != 6) {
            return Stopped("no access point or net adapter to send through", since);
        }
        ap->SetEchoData(true);
        NETPACKETQUEUE tx = nullptr;
        NETPACKETQUEUE rx = nullptr;
        if (!NT_SUCCESS(host::NetTxQueueOpen(nets.back(), 0, bssid.data(), 0, &tx, {4096, 8192})) ||
            !NT_SUCCESS(host::NetRxQueueOpen(nets.back(), 0, &rx, {4096, 4096}))) {
            return Stopped("the OS could not open the transmit and receive queues", since);
        }
        host::NetQueueSetNotification(tx, true);
        host::NetQueueSetNotification(rx, true);
        const uint32_t count = g_frames;
        const size_t size = g_size;
        std::printf("%s traffic: %u frames of %zu bytes to %s, each echoed back\n", Time().c_str(), count, size,
                    Mac(bssid).c_str());
        // To the distribution system: the access point, the station, a host behind the access point;
        // an LLC header of a local experimental ether type, then the frame's number.
        static constexpr uint8_t kRemote[6] = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x02};
        static constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
        // A frame is built as it is posted, a batch at most as large as the queue at a time: a run of
        // a million frames keeps no million frames in memory.
        const auto frameOf = [&](uint32_t n) {
            host::TxFrame f;
            std::vector<uint8_t>& b = f.bytes;
            b.assign(size, static_cast<uint8_t>(n));
            b[0] = 0x08;
            b[1] = 0x01;
            std::memcpy(&b[4], bssid.data(), 6);
            std::memcpy(&b[10], adapter.currentAddress.data(), 6);
            std::memcpy(&b[16], kRemote, 6);
            b[22] = 0;
            b[23] = 0;
            std::memcpy(&b[24], kLlc, sizeof(kLlc));
            std::memcpy(&b[32], &n, sizeof(n));
            return f;
        };
        constexpr size_t kBatch = 4096;
        std::vector<host::TxFrame> batch;
        size_t batchFirst = 0;  // the number of the batch's first frame
        size_t posted = 0;
        size_t returned = 0;
        size_t unsent = 0;
        std::vector<uint32_t> received;
        uint64_t txTime = 0;  // in the OS's calls while frames were out: all of it, and the chip's share
        uint64_t txChip = 0;
        uint64_t rxTime = 0;
        uint64_t rxChip = 0;
        // Until everything is back, or nothing moved for 5 s (real time); a line of progress every 2 s.
        auto progress = std::chrono::steady_clock::now();
        auto shown = progress;
        size_t lastSeen = 0;
        const int64_t airStart = host::ClockNow();  // simulated time: the first post
        int64_t airEnd = airStart;                  // the last frame back to the OS or received
        while ((returned < count || received.size() < count) &&
               std::chrono::steady_clock::now() - progress < std::chrono::seconds(5)) {
            if (returned + received.size() != lastSeen) {
                lastSeen = returned + received.size();
                progress = std::chrono::steady_clock::now();
                airEnd = host::ClockNow();
            }
            if (std::chrono::steady_clock::now() - shown >= std::chrono::seconds(2)) {
                shown = std::chrono::steady_clock::now();
                std::printf("%s traffic: %zu of %u frames sent, %zu back to the OS, %zu received\n", Time().c_str(), posted,
                            count, returned, received.size());
                std::fflush(stdout);
            }
            if (posted < count) {
                // What the queue did not take of the last batch goes again, topped up with new frames.
                batch.erase(batch.begin(), batch.begin() + static_cast<long>(posted - batchFirst));
                batchFirst = posted;
                while (batch.size() < kBatch && batchFirst + batch.size() < count) {
                    batch.push_back(frameOf(static_cast<uint32_t>(batchFirst + batch.size())));
                }
                posted += host::NetTxQueuePost(tx, batch);
            }
            // Only the calls while frames are still out count.
            const bool txBusy = returned < count;
            if (txBusy) {
                Timed(&txTime, &txChip, [&] { host::NetQueueAdvance(tx); });
            } else {
                host::NetQueueAdvance(tx);
            }
            for (const host::TxReturned& r : host::NetTxQueueTakeReturned(tx)) {
                ++returned;
                unsent += (r.flags & NET_PACKET_FLAG_SCRATCH) != 0 ? 1 : 0;
            }
            std::vector<host::RxReceived> got;
            if (received.size() < count) {
                Timed(&rxTime, &rxChip, [&] { got = host::NetRxQueueReceive(rx); });
            } else {
                got = host::NetRxQueueReceive(rx);
            }
            for (const host::RxReceived& r : got) {
                uint32_t n = UINT32_MAX;
                if (r.bytes.size() >= 36 && r.bytes[30] == kLlc[6] && r.bytes[31] == kLlc[7]) {
                    std::memcpy(&n, &r.bytes[32], sizeof(n));
                }
                if (n < count) {
                    received.push_back(n);
                }
                (void)host::NetAdapterReturnRxBuffer(nets.back(), r.returnContext);
            }
            if (got.empty()) {
                Pause(2000);  // 200 us
            }
        }
        std::vector<bool> seen(count, false);
        size_t unique = 0;
        size_t reordered = 0;
        uint32_t highest = 0;
        for (size_t i = 0; i < received.size(); ++i) {
            const uint32_t n = received[i];
            unique += seen[n] ? 0 : 1;
            seen[n] = true;
            reordered += (i != 0 && n < highest) ? 1 : 0;
            highest = n > highest ? n : highest;
        }
        // Where the lost frames lie: a drop of one run tells a window that went wrong from scattered loss.
        std::string runs;
        size_t runCount = 0;
        for (uint32_t n = 0; n < count; ++n) {
            if (seen[n]) {
                continue;
            }
            uint32_t end = n;
            while (end + 1 < count && !seen[end + 1]) {
                ++end;
            }
            if (++runCount <= 8) {
                runs += (runs.empty() ? "" : ", ") + std::to_string(n) + (end != n ? ".." + std::to_string(end) : "");
            }
            n = end;
        }
        const sim::air::AccessPoint::Record record = ap->GetRecord();
        std::printf("%s frames sent %zu (the OS got %zu back, %zu of them unsent); the access point got %llu and "
                    "echoed %llu\n",
                    Time().c_str(), posted, returned, unsent, static_cast<unsigned long long>(record.dataFrames),
                    static_cast<unsigned long long>(record.dataEchoed));
        std::printf("%s frames received %zu (%zu distinct), lost %zu, reordered %zu, duplicated %zu\n", Time().c_str(),
                    received.size(), unique, static_cast<size_t>(count) - unique, reordered, received.size() - unique);
        if (runCount != 0) {
            std::printf("  the frames lost: %s%s (%zu runs)\n", runs.c_str(), runCount > 8 ? ", ..." : "", runCount);
        }
        if (chip_.Firmware() != nullptr) {
            const sim::fw::DataAir::Record radio = chip_.Firmware()->DataRadio().GetRecord();
            std::printf("  the chip's radio: %llu data frames sent, %llu received (%llu from an unknown peer), "
                        "%llu dropped by the frame protection\n",
                        static_cast<unsigned long long>(radio.sent), static_cast<unsigned long long>(radio.received),
                        static_cast<unsigned long long>(radio.unknownPeer),
                        static_cast<unsigned long long>(radio.dropped));
        }
        for (bool opened : {false, true}) {
            const auto agreements = ap->BlockAckAgreements(opened);
            std::printf("  block-ack sessions the %s originates: %zu\n", opened ? "access point" : "station",
                        agreements.size());
            for (const auto& [key, window] : agreements) {
                std::printf("    TID %u, window %u\n", static_cast<unsigned>(key.second), static_cast<unsigned>(window));
            }
        }
        ReceiveDrops(since);
        AirFigures(bssid, adapter.currentAddress, std::min(returned, received.size()), size, airEnd - airStart);
        const auto perPacket = [count](uint64_t all, uint64_t chip) {
            return static_cast<double>(all > chip ? all - chip : 0) / count;
        };
        std::printf("  the OS's calls into the driver per packet: transmit %.0f ns, receive %.0f ns, the simulated "
                    "chip's work on the driver's register accesses (%.0f and %.0f ns) left out; the stand-in OS's own "
                    "work is in these, the interrupt path's share is not (bench_datapath times the driver alone)\n",
                    perPacket(txTime, txChip), perPacket(rxTime, rxChip), static_cast<double>(txChip) / count,
                    static_cast<double>(rxChip) / count);
        host::NetQueueSetNotification(tx, false);
        host::NetQueueSetNotification(rx, false);
        if (returned != count || unique != count || unsent != 0) {
            return Stopped("not every frame went out and came back", since);
        }
        return true;
    }

    // The run in simulated time: the frames that went both ways over the span from the first post to
    // the last frame back, as a data rate each way and on the air both ways together, and the rate the
    // access point's link with the station has (the frames' air time at it bounds the two).
    void AirFigures(const kshim::host::MacAddress& bssid, const std::vector<uint8_t>& own, size_t frames, size_t size,
                    int64_t span)
    {
        const double seconds = static_cast<double>(span) / 1e7;
        const double eachWay = seconds > 0 ? static_cast<double>(frames) * static_cast<double>(size) * 8 / seconds / 1e6 : 0;
        const sim::air::Mac ap{bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]};
        const sim::air::Mac station{own[0], own[1], own[2], own[3], own[4], own[5]};
        const std::optional<sim::air::TxRate> link = world_->Air().LinkRate(ap, station);
        char rate[48] = "unknown (frames go at the basic rate)";
        if (link) {
            std::snprintf(rate, sizeof(rate), "%.1f Mb/s", static_cast<double>(sim::air::RateKbps(*link)) / 1000.0);
        }
        std::printf("  simulated time: %zu frames each way in %.6f s: %.1f Mb/s each way, %.1f Mb/s both ways; the "
                    "link's rate %s\n",
                    frames, seconds, eachWay, 2 * eachWay, rate);
    }

    // What the driver dropped of what it received, to tell frames dropped from frames stuck: the
    // receive failures of the OS's MAC statistics (the unicast and the group-addressed record), then
    // the driver's traced drops since `since`, by the step that dropped them and why.
    void ReceiveDrops(int64_t since)
    {
        const std::vector<kshim::host::MacStatisticsRecord> stats = wifi_->MacStatistics();
        if (stats.size() >= 2) {
            std::printf("  the driver's receive failures: %llu unicast, %llu group-addressed\n",
                        static_cast<unsigned long long>(stats[0].counters[kshim::host::kMacStatReceiveFailures]),
                        static_cast<unsigned long long>(stats[1].counters[kshim::host::kMacStatReceiveFailures]));
        } else {
            std::printf("  the driver's receive failures: the OS got no MAC statistics\n");
        }
        // A drop is traced as "<step>: <why> (<kind> frame of <n> bytes dropped)".
        const std::vector<kshim::host::TraceRecord> records = kshim::host::TraceSnapshot();
        std::map<std::string, size_t> drops;
        for (const kshim::host::TraceRecord& r : records) {
            static const std::string kEnd = " dropped)";
            const size_t open = r.text.rfind(" (");
            if (r.time < since || r.level != TRACE_LEVEL_WARNING || open == std::string::npos ||
                r.text.size() < kEnd.size() || r.text.compare(r.text.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
                continue;
            }
            ++drops[r.text.substr(0, open)];
        }
        const bool cut = !records.empty() && records.front().time > since;
        for (const auto& [step, n] : drops) {
            std::printf("    %zu dropped: %s\n", n, step.c_str());
        }
        if (cut) {
            std::printf("    (the trace kept only the run's last %zu records: these counts may be short)\n",
                        records.size());
        }
    }

    const Run& run_;
    bool roam_;
    bool traffic_;
    World chip_;
    kshim::host::Os os_;
    std::unique_ptr<sim::air::World> world_;
    std::unique_ptr<kshim::host::WifiService> wifi_;
    int64_t epoch_ = 0;
    std::map<const sim::air::AccessPoint*, size_t> answersShown_;  // access point answers printed, per access point
};

int RunConnect(const Run& run, Mode mode)
{
    size_t violations = 0;
    BeginRun(run, &violations);
    const bool roam = mode == Mode::Roam;
    std::printf("qzlsim %s: a simulated chip of device id %s connects%s\n",
                roam ? "roam" : mode == Mode::Traffic ? "traffic" : "connect", run.device.Text().c_str(),
                roam ? ", then roams when its access point fades"
                     : mode == Mode::Traffic ? ", then sends frames each way" : "");
    Session session(run, mode);
    return session.Go(&violations);
}

void AddConnectOptions(CLI::App& command)
{
    command.add_option("--ssid", g_ssid, "the network to connect to, 1 to 32 bytes (default: Guest; roam: Campus)")
        ->type_name("NAME")
        ->check(SsidCheck);
    command.add_option("--hold", g_holdSeconds, "seconds to hold the link before disconnecting (default 3)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0u, 3600u));
    auto* psk = command.add_flag("--psk", g_psk, "WPA2-PSK, with the network's passphrase from the world file");
    auto* sae = command.add_flag("--sae", g_sae, "WPA3-SAE, with the network's passphrase from the world file");
    auto* wep = command.add_flag("--wep", g_wep, "WEP, with the network's key from the world file");
    psk->excludes(sae);
    wep->excludes(psk)->excludes(sae);
    command.add_flag("--h2e", g_h2e, "with --sae: the password element by hash-to-element")->needs(sae);
}

const Registration kConnect({
    .name = "connect",
    .summary = "scan, connect to a network by name, hold the link, disconnect",
    .details = "The OS starts the device with its radio on the world (the built-in one, or --world), scans every\n"
               "channel, connects to --ssid and prints each step with its time: the connect task, what the access\n"
               "point answered to authentication and association, the association result, the link up with its\n"
               "speed, channel and PHY; then it holds the link and disconnects. Where the driver does not go on,\n"
               "the step where it stopped and the services on its way that are not built yet are printed.",
    .order = 70,
    .uses = kUsesDevice | kUsesWorld | kUsesPcap | kUsesFiles,
    .addOptions = AddConnectOptions,
    .run = [](const Run& run) { return RunConnect(run, Mode::Connect); },
});

void AddRoamOptions(CLI::App& command)
{
    AddConnectOptions(command);
    command.add_option("--roams", g_roams, "roams, each away from the access point of the link as it fades (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000u));
}

// A roam needs a second access point of the network to go to: a world with fewer is refused before
// anything runs.
std::string CheckRoam(const Run& run)
{
    if (run.worldConfig == nullptr) {
        return {};  // the scenario's own world: two access points of "Campus"
    }
    const std::string ssid = !g_ssid.empty() ? g_ssid : "Campus";
    size_t count = 0;
    for (const sim::air::ApConfig& ap : run.worldConfig->accessPoints) {
        count += std::string(ap.ssid.begin(), ap.ssid.end()) == ssid ? 1 : 0;
    }
    if (count >= 2) {
        return {};
    }
    return "--world " + run.world + ": a roam goes from one access point of \"" + Escaped(ssid) +
           "\" to another, and the world has " + (count == 0 ? std::string("none") : std::string("only one")) +
           " (--ssid names the network)";
}

const Registration kRoam({
    .name = "roam",
    .summary = "connect, let the access point fade, roam to the other access point of the network",
    .details = "As connect, in a world of two access points of one network (the scenario's own, or --world):\n"
               "after the link is up the first access point fades; the driver asks for a roam, the OS scans and\n"
               "sends the roam task, and the station reassociates with the other access point. With --roams N the\n"
               "access point of the link fades again after each roam, the others back at their own signal.",
    .order = 71,
    .uses = kUsesDevice | kUsesWorld | kUsesPcap | kUsesFiles,
    .addOptions = AddRoamOptions,
    .check = CheckRoam,
    .run = [](const Run& run) { return RunConnect(run, Mode::Roam); },
});

void AddTrafficOptions(CLI::App& command)
{
    AddConnectOptions(command);
    command.add_option("--frames", g_frames, "frames to send, each echoed back (default 1000)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000000u));
    command.add_option("--size", g_size, "bytes of each frame, 802.11 header included (default 1500)")
        ->type_name("BYTES")
        ->check(CLI::Range(40u, 2048u));
}

const Registration kTraffic({
    .name = "traffic",
    .summary = "connect to a network (open, or with --psk, --sae, --wep), send frames each way, count what arrived",
    .details = "As connect; once the link is up the OS opens the station's transmit and receive queues and sends\n"
               "--frames frames of --size bytes to the access point, which sends each one back. Printed: the frames\n"
               "sent, received, lost and reordered, the block-ack agreements, and the time the OS's calls into the\n"
               "driver took per packet, the simulated chip's share left out. Then the link is held and the OS\n"
               "disconnects.",
    .order = 72,
    .uses = kUsesDevice | kUsesWorld | kUsesPcap | kUsesFiles,
    .addOptions = AddTrafficOptions,
    .run = [](const Run& run) { return RunConnect(run, Mode::Traffic); },
});

}  // namespace
}  // namespace qzlsim

