// The simulated world.
#include "air/world.h"

#include <cstdio>
#include <cstdlib>

#include "fw/ram.h"
#include "kshim/host/control.h"

namespace sim::air {

// Builds a world of simulated peers from a configuration and runs it on one shared air. The
// factories parse a text or a file, or take an empty configuration, and hand the result to the
// constructor, which creates the peers and the replay source and joins them to air_. Chips,
// replayed captures and the recording then all work through that same air_. A configuration that
// does not parse gives nullptr and a reason, but for the built-in text the program aborts.
std::unique_ptr<World> World::BuiltIn()
{
    std::string error;
    std::optional<WorldConfig> c = ParseWorld(BuiltInWorldText(), &error);
    if (!c) {
        // The built-in text is part of this program; a failure here is a fault of the program.
        std::fprintf(stderr, "the built-in world does not parse: %s\n", error.c_str());
        std::abort();
    }
    return std::make_unique<World>(std::move(*c));
}

std::unique_ptr<World> World::Empty() { return std::make_unique<World>(WorldConfig{}); }

std::unique_ptr<World> World::Load(const std::string& path, std::string* error)
{
    std::optional<WorldConfig> c = LoadWorldFile(path, error);
    return c ? std::make_unique<World>(std::move(*c)) : nullptr;
}

std::unique_ptr<World> World::FromText(const std::string& toml, std::string* error)
{
    std::optional<WorldConfig> c = ParseWorld(toml, error);
    return c ? std::make_unique<World>(std::move(*c)) : nullptr;
}

// The one epoch_ goes to the access points and the Wi-Fi Direct devices, including those added
// later, so their schedules count from the same instant.
World::World(WorldConfig config) : config_(std::move(config)), epoch_(kshim::host::ClockNow())
{
    // All access points must exist before the next loop, because an access point may name a
    // neighbour that comes after it in the configuration.
    for (const ApConfig& c : config_.accessPoints) {
        aps_.push_back(std::make_unique<AccessPoint>(c, epoch_));
    }
    // Each access point announces the neighbours its configuration names, as they really are.
    for (const std::unique_ptr<AccessPoint>& ap : aps_) {
        std::vector<NeighbourInfo> neighbours;
        for (const Mac& bssid : ap->Config().neighbours) {
            // A BSSID without an access point is passed over. ParseWorld refuses such a name, but
            // a WorldConfig filled in by a caller reaches this point without that check.
            if (AccessPoint* n = FindAccessPoint(bssid)) {
                const ApConfig nc = n->Config();
                neighbours.push_back({nc.bssid, nc.channel, nc.widthMhz, nc.ssid, nc.tbttOffsetTu, nc.beaconIntervalTu});
            }
        }
        ap->SetNeighbours(std::move(neighbours));
        ap->SetMedium(&air_);
        air_.Join(ap.get());
    }
    // A station that associates with one access point of a network has left the others of it (the
    // distribution system tells them).
    for (const std::unique_ptr<AccessPoint>& ap : aps_) {
        AccessPoint* self = ap.get();
        const Bytes ssid = ap->Config().ssid;
        // The callback keeps this and a raw pointer; both stay valid because a World cannot be
        // copied and the access points sit behind unique_ptr.
        ap->OnAssociated([this, self, ssid](const Mac& station) {
            for (const std::unique_ptr<AccessPoint>& other : aps_) {
                if (other.get() != self && other->Config().ssid == ssid) {
                    other->Forget(station);
                }
            }
        });
    }
    for (const P2pDeviceConfig& c : config_.p2pDevices) {
        p2pDevices_.push_back(std::make_unique<P2pDevice>(c, epoch_));
        p2pDevices_.back()->SetMedium(&air_);
        air_.Join(p2pDevices_.back().get());
    }
    replay_ = std::make_unique<ReplaySource>();
    air_.Join(replay_.get());
    if (!config_.frames.empty()) {
        replay_->Add(config_.frames);
    }
}

// The capture is closed first, then the peers leave. Members are destroyed in reverse order of
// declaration, so the peers go before air_ and must not be on it any more by then.
World::~World()
{
    StopCapture();
    air_.Leave(replay_.get());
    for (const std::unique_ptr<AccessPoint>& ap : aps_) {
        air_.Leave(ap.get());
        ap->SetMedium(nullptr);
    }
    for (const std::unique_ptr<P2pDevice>& d : p2pDevices_) {
        air_.Leave(d.get());
        d->SetMedium(nullptr);
    }
    // air_ tells the devices still on it that it goes.
}

P2pDevice* World::FindP2pDevice(const Mac& address) const
{
    for (const std::unique_ptr<P2pDevice>& d : p2pDevices_) {
        if (d->Config().address == address) {
            return d.get();
        }
    }
    return nullptr;
}

P2pDevice* World::AddP2pDevice(const P2pDeviceConfig& config, std::string* error)
{
    std::string problem = ValidateP2pDeviceConfig(config);
    // The address is looked up only for a configuration that passed validation, so the caller gets
    // the first problem found.
    if (problem.empty() && FindP2pDevice(config.address) != nullptr) {
        problem = "a P2P device with address " + MacText(config.address) + " is on the air already";
    }
    if (!problem.empty()) {
        if (error != nullptr) {
            *error = problem;
        }
        return nullptr;
    }
    // config_ is extended as well, so that Config() goes on listing the same devices as
    // p2pDevices_.
    config_.p2pDevices.push_back(config);
    p2pDevices_.push_back(std::make_unique<P2pDevice>(config, epoch_));
    P2pDevice* device = p2pDevices_.back().get();
    device->SetMedium(&air_);
    air_.Join(device);
    return device;
}

AccessPoint* World::FindAccessPoint(const Mac& bssid) const
{
    for (const std::unique_ptr<AccessPoint>& ap : aps_) {
        if (ap->Bssid() == bssid) {
            return ap.get();
        }
    }
    return nullptr;
}

void World::Attach(sim::fw::ChipFirmware& firmware) { firmware.Ram().Scan().AttachAir(&air_); }

const DeviceConfig* World::FindDevice(const std::string& id) const
{
    for (const DeviceConfig& d : config_.devices) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

bool World::Attach(sim::fw::ChipFirmware& firmware, const std::string& deviceId)
{
    const DeviceConfig* d = FindDevice(deviceId);
    if (d == nullptr) {
        return false;
    }
    // The chip reports the device's address in its capabilities (either generation's RAM code).
    firmware.Ram().Settings().capabilities.macAddress = d->address;
    firmware.Ram().Unified().Settings().capabilities.macAddress = d->address;
    air_.SetDeviceSignal(&firmware.Ram().Scan(), d->signalDbm);
    if (d->absence) {
        firmware.Ram().Absence().Set(sim::fw::AbsenceSchedule{d->absence->durationUs, d->absence->intervalUs,
                                                               d->absence->offsetUs});
    }
    // Joining comes last: the radio is on the air only once its address, signal and absence
    // schedule are in place.
    Attach(firmware);
    return true;
}

bool World::Replay(const std::string& pcapPath, std::string* error, std::optional<Channel> fallback)
{
    std::optional<PcapFile> file = ReadPcapFile(pcapPath, error);
    if (!file) {
        return false;
    }
    Replay(*file, fallback);
    return true;
}

void World::Replay(const PcapFile& capture, std::optional<Channel> fallback) { replay_->AddCapture(capture, fallback); }

void World::AddFrames(std::vector<ReplayFrame> frames) { replay_->Add(std::move(frames)); }

bool World::StartCapture(const std::string& path, std::string* error)
{
    auto writer = std::make_shared<PcapWriter>();
    if (!writer->Open(path, error)) {
        return false;
    }
    // The running capture is stopped only after the new file has opened, so a failed open leaves
    // it going.
    StopCapture();
    capture_ = writer;
    air_.SetCapture(writer);
    return true;
}

bool World::StopCapture(std::string* error)
{
    if (!capture_) {
        return true;
    }
    // The air lets go of the writer before it is closed. capture_ keeps its pointer, so
    // CapturedFrames still answers after the stop.
    air_.SetCapture(nullptr);
    return capture_->Close(error);
}

size_t World::CapturedFrames() const { return capture_ ? capture_->Frames() : 0; }

}  // namespace sim::air
