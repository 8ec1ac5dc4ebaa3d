// The ap scenario: our soft access point on one device (--device), our stations on others (--peer):
// the hotspot's OS makes its ports and starts the access point with WPA2-PSK; each station scans,
// finds it, connects with the passphrase and runs the 4-way handshake with the hotspot's OS; frames
// go both ways between each station and the hotspot's OS, the first station's frames reach the second
// through the access point's relay, the last station leaves and the hotspot's OS hears it. Every step
// is printed with its time and the device that took it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "air/traffic.h"
#include "fleet.h"
#include "kshim/host/control.h"
#include "kshim/host/softap.h"
#include "kshim/host/wifi.h"
#include "scenario.h"

namespace qzlsim {
namespace hotspot {
namespace {

// Runs a whole hotspot session in simulation and turns the outcome into an exit code. The option
// values below are filled in by the command line before RunAp builds a HotspotRun, which describes
// the devices to a Fleet as text, starts them and walks through the steps in Scenario. Scenario
// joins the stations one after another, then moves data with Exchange and Relay, both driven by
// Pump. A step that fails prints its reason through Stopped and returns false, which ends the
// scenario, while Go still takes the fleet down. The order matters: ports before the access point,
// joins before traffic, and the soft-AP service released before the fleet finishes.
std::string g_peer;
unsigned g_stations = 2;
unsigned g_frames = 200;
std::string g_ssid = "QzHotspot";
std::string g_passphrase = "hotspot secret";
unsigned g_channel = 6;

// The two port numbers must differ, since both ports live on the same hotspot device. The access
// point's settings carry kApPort, so the service starts on the port made for it.
constexpr uint16_t kApPort = 1;
constexpr uint16_t kDevicePort = 2;
constexpr size_t kFrameSize = 300;

using kshim::host::MacAddress;
using sim::air::NumberedFrames;

// Gives the address the simulated world holds for a device, or all zeros when the world has no
// device of that id. The frame builders and the hotspot's station lookup use it, so the id must be
// one that Go wrote into the fleet's description.
MacAddress OwnAddress(sim::air::World& world, const std::string& id)
{
    const sim::air::DeviceConfig* d = world.FindDevice(id);
    MacAddress m{};
    if (d != nullptr) {
        std::memcpy(m.data(), d->address.data(), 6);
    }
    return m;
}

// One run of the scenario, meant for a single call of Go. It keeps a reference to the Run, which
// must outlive it.
class HotspotRun {
public:
    explicit HotspotRun(const Run& run) : run_(run), fleet_(run) {}

    // Returns 0 only if the scenario succeeded, the fleet finished cleanly and the violation count
    // is zero. The count is read through the pointer after Finish, so whatever was added to it up
    // to then still fails the run.
    int Go(size_t* violations)
    {
        const uint16_t peer = PeerChip(g_peer, run_.device.id);
        std::string text = "name = \"a hotspot and its stations\"\n";
        char line[96];
        std::snprintf(line, sizeof(line), "[[device]]\nid = \"hotspot\"\nchip = 0x%04x\n", run_.device.id);
        text += line;
        for (unsigned i = 1; i <= g_stations; ++i) {
            // The longest station entry, such as station4 with a four-digit chip id, takes 41
            // characters and so fits the 96-byte buffer. The ids written here are the names that
            // Node and FindDevice are given later, so the two spellings must stay the same.
            std::snprintf(line, sizeof(line), "[[device]]\nid = \"station%u\"\nchip = 0x%04x\n", i, peer);
            text += line;
        }
        bool ok = fleet_.Start(text) && Scenario();
        // Steps not yet printed come out here, on success and on failure alike. This has to
        // precede the reset below, because the hotspot's steps are read from the service object
        // itself.
        fleet_.PrintSteps();
        if (hotspot_) {
            // The round holds a poll function with a raw pointer to the service, so it is emptied
            // before the service is destroyed. In the other order a later round could call into a
            // dead object. hotspot_ is still null if the run stopped before the service was made.
            fleet_.Round().Clear();
            hotspot_.reset();
        }
        const bool clean = fleet_.Finish();
        return ok && clean && *violations == 0 ? 0 : 1;
    }

private:
    // Prints the pending steps first, so the reason appears after the events that led to it. The
    // result is always false, which lets a caller report and leave in a single return statement.
    bool Stopped(const std::string& step)
    {
        fleet_.PrintSteps();
        std::printf("%s the scenario stops here: %s\n", fleet_.Time().c_str(), step.c_str());
        return false;
    }

    bool Scenario()
    {
        OurDevice& ap = fleet_.Node("hotspot");
        kshim::host::Os& os = fleet_.Os();
        // The hotspot: the Wi-Fi Direct device port, then the access point's port, as the OS makes them.
        std::printf("%s hotspot: the OS makes its Wi-Fi Direct device (port %u) and access point (port %u) ports\n",
                    fleet_.Time().c_str(), kDevicePort, kApPort);
        // The chain stops at the first failure, so no later request is made on a port that was not
        // set up. Each mode change is a task, and WaitTask lets it end before the next request
        // goes out.
        if (!NT_SUCCESS(os.CreateWifiDirectDevice(ap.device, kDevicePort)) ||
            !NT_SUCCESS(ap.wifi->SetOperationMode(0x8, kDevicePort)) || !ap.wifi->WaitTask(10000) ||
            !NT_SUCCESS(os.CreateAdapter(ap.device, kApPort, WIFI_ADAPTER_WLAN_SOFTAP)) ||
            !NT_SUCCESS(ap.wifi->SetOperationMode(0x20, kApPort)) || !ap.wifi->WaitTask(10000)) {
            return Stopped("the hotspot's ports were not made");
        }
        hotspot_ = std::make_unique<kshim::host::SoftApService>(os, ap.device, *ap.wifi);
        // The callbacks below capture this plain pointer rather than the owning member. They are
        // valid only as long as hotspot_ keeps the same object, which it does until Go resets it.
        kshim::host::SoftApService* hotspot = hotspot_.get();
        fleet_.Follow("hotspot", [hotspot]() -> const std::vector<kshim::host::ServiceStep>& { return hotspot->Steps(); });
        kshim::host::SoftApSettings s;
        s.portId = kApPort;
        s.ssid.assign(g_ssid.begin(), g_ssid.end());
        // The option's range of 1 to 165 keeps this narrowing to one byte from losing anything.
        s.channel = static_cast<uint8_t>(g_channel);
        s.passphrase = g_passphrase;
        // The passphrase is printed: it is what decrypts the capture (tshark's "wpa-pwd" key is
        // passphrase:SSID).
        std::printf("%s hotspot: the OS starts \"%s\" and asks for channel %u, WPA2-PSK, passphrase \"%s\"\n",
                    fleet_.Time().c_str(), Escaped(g_ssid).c_str(), g_channel, Escaped(g_passphrase).c_str());
        if (hotspot_->Start(s) != STATUS_SUCCESS) {
            return Stopped("the start-AP task did not succeed");
        }
        fleet_.Round().Add([hotspot] { hotspot->Poll(); });
        // The driver tells the OS the channel the network runs on: the one asked for, or its own choice
        // when that one cannot be used.
        if (!fleet_.Round().WaitUntil([&] { return hotspot_->OperatingChannel().has_value(); }, 10000)) {
            return Stopped("the OS was not told the hotspot's channel");
        }
        fleet_.PrintSteps();
        const MacAddress bssid = hotspot_->Address();
        const unsigned used = *hotspot_->OperatingChannel();
        // The text built for the differing channel is a temporary that lives until the printf call
        // ends, so its c_str pointer is good for the call.
        std::printf("%s hotspot: beaconing as %s on channel %u%s\n", fleet_.Time().c_str(), MacString(bssid).c_str(), used,
                    used != g_channel ? (" (not " + std::to_string(g_channel) + ": the driver's choice)").c_str() : "");

        // Each station finds it and joins.
        for (unsigned i = 1; i <= g_stations; ++i) {
            // Stations join strictly in turn: station2 starts its scan only once station1 is
            // connected and keyed. Join has already printed the reason when it fails, so nothing
            // is added here.
            if (!Join(fleet_.Node("station" + std::to_string(i)), bssid)) {
                return false;
            }
        }
        // Join ends on the station's own view of the handshake. The hotspot's side is a separate
        // count, so it is awaited before any data is sent.
        if (!fleet_.Round().WaitUntil([&] { return hotspot_->KeyedStations() == g_stations; })) {
            return Stopped("the hotspot's OS does not count every station as joined");
        }
        fleet_.PrintSteps();
        std::printf("%s hotspot: %zu stations joined, each with its pairwise key\n", fleet_.Time().c_str(),
                    hotspot_->KeyedStations());

        // Frames both ways between each station and the hotspot's OS.
        for (unsigned i = 1; i <= g_stations; ++i) {
            // Each station gets its own pair of tags, one per direction: station1 uses 0x10 and
            // 0x11, station4 uses 0x40 and 0x41. With at most four stations these stay clear of
            // the 0x70 that Relay uses, so a frame from one exchange is not tallied in another.
            if (!Exchange(fleet_.Node("station" + std::to_string(i)), bssid, static_cast<uint8_t>(0x10 * i))) {
                return false;
            }
        }
        // The first station's frames to the second, through the relay.
        if (g_stations >= 2 && !Relay(bssid)) {
            return false;
        }
        // The last station leaves.
        OurDevice& last = fleet_.Node("station" + std::to_string(g_stations));
        const MacAddress leaving = OwnAddress(fleet_.World(), last.id);
        std::printf("%s %s: the OS disconnects\n", fleet_.Time().c_str(), last.id.c_str());
        if (last.wifi->Disconnect() != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return last.wifi->TaskRunning() == 0; })) {
            return Stopped("the disconnect task did not complete");
        }
        // The station's task ending says nothing of what the hotspot noticed, so this waits for
        // the other side. A missing entry does not count as having left: the record must be there
        // and have its leaving noted.
        if (!fleet_.Round().WaitUntil([&] {
                const kshim::host::SoftApStation* st = hotspot_->Find(leaving);
                return st != nullptr && st->left.has_value();
            })) {
            return Stopped("the hotspot's OS did not hear the station leave");
        }
        fleet_.PrintSteps();
        std::printf("%s hotspot: %s has left; %zu station(s) stay\n", fleet_.Time().c_str(), MacString(leaving).c_str(),
                    hotspot_->KeyedStations());
        std::printf("%s hotspot: the OS stops the access point\n", fleet_.Time().c_str());
        if (hotspot_->Stop() != STATUS_SUCCESS) {
            return Stopped("the stop-AP task did not succeed");
        }
        fleet_.PrintSteps();
        return true;
    }

    // Takes one station from scan to keyed connection, checking each stage separately so that the
    // message names the stage that failed.
    bool Join(OurDevice& station, const MacAddress& bssid)
    {
        std::printf("%s %s: scan of every channel\n", fleet_.Time().c_str(), station.id.c_str());
        kshim::host::ScanParameters scan;
        // The list is refreshed only after the scan has stopped running, and the lookup by BSSID
        // below depends on that refreshed list.
        if (station.wifi->StartScan(scan) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return !station.wifi->ScanRunning(); }, 60000) ||
            !NT_SUCCESS(station.wifi->RefreshBssList())) {
            return Stopped("the scan did not complete");
        }
        const kshim::host::BssListEntry* found = station.wifi->FindBss(bssid);
        // The list is printed before the lookup result is judged, so a failed run still shows
        // which networks the station did see.
        for (const kshim::host::BssListEntry& e : station.wifi->BssList()) {
            const std::vector<uint8_t> name = e.Ssid();
            std::printf("  %s %-12s channel %3u  %4d dBm\n", MacString(e.bssid).c_str(),
                        Escaped(std::string(name.begin(), name.end())).c_str(), e.channel, e.rssi);
        }
        if (found == nullptr) {
            return Stopped(station.id + " did not find the hotspot");
        }
        std::printf("%s %s: join \"%s\" with the passphrase (WPA2-PSK, CCMP)\n", fleet_.Time().c_str(),
                    station.id.c_str(), Escaped(g_ssid).c_str());
        kshim::host::ConnectParameters c;
        c.ssid.assign(g_ssid.begin(), g_ssid.end());
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = g_passphrase;
        if (station.wifi->Connect(c) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return station.wifi->TaskRunning() == 0; }, 60000)) {
            return Stopped("the connect task did not complete");
        }
        // A finished task is not yet a connection: the task can also end after a failed attempt,
        // so the state is checked on its own. The handshake comes later still and has its own
        // wait.
        if (station.wifi->Connection().state != kshim::host::ConnectionState::Connected) {
            return Stopped("the connect task ended without a connection");
        }
        if (!fleet_.Round().WaitUntil([&] { return station.wifi->HandshakeComplete(); }, 60000)) {
            return Stopped("the 4-way handshake did not complete");
        }
        fleet_.PrintSteps();
        std::printf("%s %s: connected and keyed\n", fleet_.Time().c_str(), station.id.c_str());
        return true;
    }

    // Until `done`, or nothing moved for 5 s of the host's time.
    template <typename Step>
    void Pump(const Step& step)
    {
        // The deadline counts from the last progress, not from the start, so a long transfer may
        // run for minutes if something moves at least every 5 s. A negative result from step means
        // done, a positive one renews the deadline, and zero lets it run on. Giving up is not
        // reported, so callers must compare their counts afterwards.
        auto idle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < idle) {
            const int moved = step();
            if (moved < 0) {
                return;
            }
            if (moved > 0) {
                idle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            }
            (void)fleet_.Round().WaitUntil([] { return false; }, 5, kshim::host::ClockNow() + 2 * 10000);
        }
    }

    // Sends g_frames frames in each direction at the same time and succeeds only if both tallies
    // reach that number. The two directions carry different tags, tag and tag + 1, so each tally
    // counts its own.
    bool Exchange(OurDevice& station, const MacAddress& bssid, uint8_t tag)
    {
        const MacAddress own = OwnAddress(fleet_.World(), station.id);
        const uint32_t count = g_frames;
        const auto up = NumberedFrames(0x01, bssid, own, bssid, tag, count, kFrameSize);
        const auto down = NumberedFrames(0x02, own, bssid, bssid, static_cast<uint8_t>(tag + 1), count, kFrameSize);
        sim::air::TrafficTally atAp(count), atStation(count);
        size_t sentUp = 0, sentDown = 0, gotUp = 0, gotDown = 0;
        std::printf("%s %s and the hotspot's OS: %u frames of %zu bytes each way\n", fleet_.Time().c_str(),
                    station.id.c_str(), count, kFrameSize);
        Pump([&] {
            size_t moved = 0;
            if (sentUp < count) {
                // Offers at most 64 frames at a time and advances only by the number SendData
                // reports. If all are taken, 200 frames go out as 64, 64, 64 and 8; if only 40 of
                // the first batch are taken, the next batch covers frames 40 to 103.
                const size_t n = station.wifi->SendData(std::vector<std::vector<uint8_t>>(
                    up.begin() + static_cast<long>(sentUp), up.begin() + static_cast<long>(std::min<size_t>(count, sentUp + 64))));
                sentUp += n;
                moved += n;
            }
            if (sentDown < count) {
                const size_t n = hotspot_->SendData(own, std::vector<std::vector<uint8_t>>(
                    down.begin() + static_cast<long>(sentDown), down.begin() + static_cast<long>(std::min<size_t>(count, sentDown + 64))));
                sentDown += n;
                moved += n;
            }
            const size_t a = atAp.Take(hotspot_->TakeReceivedData(), tag);
            const size_t b = atStation.Take(station.wifi->TakeReceivedData(), static_cast<uint8_t>(tag + 1));
            gotUp += a;
            gotDown += b;
            // Arrivals count as progress too, so the idle deadline keeps being renewed after the
            // last frame was sent while frames are still coming in.
            moved += a + b;
            return gotUp == count && gotDown == count ? -1 : static_cast<int>(moved);
        });
        std::printf("%s   %s -> hotspot: %zu of %u arrived; hotspot -> %s: %zu of %u arrived\n", fleet_.Time().c_str(),
                    station.id.c_str(), gotUp, count, station.id.c_str(), gotDown, count);
        if (gotUp != count || gotDown != count) {
            return Stopped("not every frame arrived");
        }
        return true;
    }

    // Needs station1 and station2 joined, hence the caller's check for two stations. The frames
    // are addressed to the access point but name station2 as the last address, where Exchange
    // names the access point itself. Success rests on what station2 received; the hotspot's relay
    // count is only printed.
    bool Relay(const MacAddress& bssid)
    {
        OurDevice& from = fleet_.Node("station1");
        OurDevice& to = fleet_.Node("station2");
        const MacAddress fromAddress = OwnAddress(fleet_.World(), from.id);
        const MacAddress toAddress = OwnAddress(fleet_.World(), to.id);
        const uint32_t count = g_frames;
        const auto frames = NumberedFrames(0x01, bssid, fromAddress, toAddress, 0x70, count);
        std::printf("%s station1 -> station2: %u frames through the access point\n", fleet_.Time().c_str(), count);
        sim::air::TrafficTally seen(count);
        size_t sent = 0, got = 0;
        Pump([&] {
            size_t moved = 0;
            if (sent < count) {
                const size_t n = from.wifi->SendData(std::vector<std::vector<uint8_t>>(
                    frames.begin() + static_cast<long>(sent), frames.begin() + static_cast<long>(std::min<size_t>(count, sent + 64))));
                sent += n;
                moved += n;
            }
            const size_t a = seen.Take(to.wifi->TakeReceivedData(), 0x70);
            got += a;
            moved += a;
            return got == count ? -1 : static_cast<int>(moved);
        });
        std::printf("%s   %zu of %u arrived at station2; the hotspot's OS relayed %llu\n", fleet_.Time().c_str(), got,
                    count, static_cast<unsigned long long>(hotspot_->Relayed()));
        if (got != count) {
            return Stopped("not every relayed frame arrived");
        }
        return true;
    }

    const Run& run_;
    Fleet fleet_;
    // Declared after fleet_ so that it is destroyed first, since the service was built on the
    // fleet's OS and the hotspot's device.
    std::unique_ptr<kshim::host::SoftApService> hotspot_;
};

// The counter lives in this frame and is handed to BeginRun by address, then read by Go, so it has
// to outlast the whole session.
int RunAp(const Run& run)
{
    size_t violations = 0;
    BeginRun(run, &violations);
    std::printf("qzlsim ap: our soft access point on a chip of device id %s, our stations join it\n",
                run.device.Text().c_str());
    HotspotRun session(run);
    return session.Go(&violations);
}

// The options write straight into the variables at the top, whose initial values are the defaults.
// The checks refuse bad values before the run, and the code leans on them: the channel must fit
// one byte and the station count must keep the frame tags apart.
void AddApOptions(CLI::App& command)
{
    command.add_option("--peer", g_peer, "PCI device id of the stations' chips (default: the other generation's)")
        ->type_name("ID")
        ->check(PeerCheck);
    command.add_option("--stations", g_stations, "stations that join (default 2)")->type_name("N")->check(CLI::Range(1u, 4u));
    command.add_option("--frames", g_frames, "frames each way per station, and relayed (default 200)")
        ->type_name("N")
        ->check(CLI::Range(1u, 100000u));
    command.add_option("--ssid", g_ssid, "the hotspot's network name, 1 to 32 bytes (default QzHotspot)")
        ->type_name("NAME")
        ->check(SsidCheck);
    command.add_option("--passphrase", g_passphrase, "its WPA2 passphrase, 8 to 63 characters (or 64 hex digits)")
        ->type_name("TEXT")
        ->check(PassphraseCheck);
    command.add_option("--channel", g_channel, "its channel (default 6)")->type_name("N")->check(CLI::Range(1u, 165u));
}

// Ties the option setup, the device check and the run function together under the command name.
// Nothing else here refers to RunAp or AddApOptions, so they are reached through this object.
const Registration kAp({
    .name = "ap",
    .summary = "our soft access point on one device, our stations on others join it with WPA2-PSK",
    .details = "The OS of the device (--device) makes its Wi-Fi Direct device and access point ports and starts a\n"
               "WPA2-PSK network; the stations (--peer chips) scan, find it and connect with the passphrase, the\n"
               "hotspot's OS answering each association request and running the authenticator's handshake.\n"
               "Frames go both ways between each station and the hotspot's OS, the first station's frames reach\n"
               "the second through the access point, the last station leaves and the hotspot's OS hears it; then\n"
               "the access point is stopped. Every step is printed with its time and device.",
    .order = 80,
    .uses = kUsesDevice | kUsesPcap,
    .addOptions = AddApOptions,
    .check = CheckFleetDevice,
    .run = RunAp,
});

}  // namespace
}  // namespace hotspot
}  // namespace qzlsim
