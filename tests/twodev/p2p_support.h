// Two of our devices with the OS's Wi-Fi Direct service above each: each OS makes its Wi-Fi Direct
// device port and gives it its advertisement (device name and primary type); the first is the
// "laptop", the second the "phone". Discovery, negotiation and the group go through the OS's
// requests and the air.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kshim/host/wifi_direct.h"
#include "support/tshark.h"
#include "twodev_support.h"

namespace twodev {

// The office: a WPA2-PSK access point on channel 36 (5 GHz) whose network a device's station port joins beside its
// Wi-Fi Direct group.
inline const char kOfficeWorld[] =
    "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:36:01\"\nband = \"5\"\nchannel = 36\n"
    "security = \"wpa2-psk\"\npassphrase = \"office secret\"\n";
inline const kshim::host::MacAddress kOfficeBssid{0x02, 0x00, 0x00, 0x05, 0x36, 0x01};

constexpr uint16_t kDevicePort = 2;

class P2pDevices : public Devices {
protected:
    void TearDown() override
    {
        round_.Clear();
        direct_.clear();  // the groups' queues go before the devices
        directWifi_.clear();
        Devices::TearDown();
    }

    // Both devices with their Wi-Fi Direct device port and advertisement, as each OS makes them, in a
    // world of them and what `more` adds (more of the phone's [[device]] table, which is the last one,
    // e.g. its absences; access points). With `clientBesideStation` each OS runs its Wi-Fi Direct
    // ports (the device port's tasks, the client port's connection) on a Wi-Fi service of their own,
    // so that a client's connection stands beside the station's.
    void StartBoth(const std::string& more = "", bool clientBesideStation = false)
    {
        const auto [first, second] = GetParam();
        ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"laptop", first}, {"phone", second}}) + more));
        for (Node& n : nodes_) {
            ASSERT_EQ(os_.CreateWifiDirectDevice(n.device, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_EQ(n.wifi->SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_TRUE(n.wifi->WaitTask(10000)) << n.id;
            // The device's address as the adapter reported it.
            const kshim::host::MacAddress address = Address(sim::air::MacAt(AdapterOf(n)->PortList[kDevicePort]->MacAddress));
            kshim::host::WifiService* wifi = n.wifi.get();
            if (clientBesideStation) {
                directWifi_.push_back(std::make_unique<kshim::host::WifiService>(os_, n.device, std::nullopt));
                wifi = directWifi_.back().get();
            }
            direct_.push_back(std::make_unique<kshim::host::WifiDirectService>(os_, n.device, *wifi, address, kDevicePort));
            kshim::host::WifiDirectService* d = direct_.back().get();
            round_.Add([d] { d->Poll(); });
        }
        ASSERT_EQ(Direct(0).Advertise("Laptop", 1, 1), STATUS_SUCCESS);   // computer, PC
        ASSERT_EQ(Direct(1).Advertise("Phone", 10, 5), STATUS_SUCCESS);   // telephone, smartphone
    }

    kshim::host::WifiDirectService& Direct(size_t i) { return *direct_[i]; }
    // The Wi-Fi service that carries device `i`'s Wi-Fi Direct tasks.
    kshim::host::WifiService& DirectWifi(size_t i) { return directWifi_.empty() ? *nodes_[i].wifi : *directWifi_[i]; }

    // The discover task of device `who` on the social channels, ended by its OS once `peer` was
    // reported.
    bool Discover(size_t who, const kshim::host::MacAddress& peer)
    {
        Node& n = nodes_[who];
        if (Direct(who).StartDiscovery() != STATUS_SUCCESS) {
            return false;
        }
        const bool found = round_.WaitUntil([&] { return n.wifi->FindBss(peer) != nullptr; }, 20000);
        (void)Direct(who).EndDiscovery();
        (void)round_.WaitUntil([&] { return DirectWifi(who).TaskRunning() == 0; }, 20000);
        return found;
    }

    // The laptop's OS asks the phone's OS with these intents; both decided.
    bool Negotiate(uint8_t laptopIntent, bool tieBreaker, uint8_t phoneIntent)
    {
        Direct(1).SetAnswerIntent(phoneIntent);
        if (Direct(0).Negotiate(Direct(1).DeviceAddress(), laptopIntent, tieBreaker) != STATUS_SUCCESS) {
            return false;
        }
        const bool done =
            round_.WaitUntil([&] { return Direct(0).Negotiation().done && Direct(1).Negotiation().done; }, 20000);
        EXPECT_TRUE(done) << "laptop:\n" << StepsText(Direct(0).Steps()) << "phone:\n" << StepsText(Direct(1).Steps());
        return done && round_.WaitUntil([&] { return DirectWifi(0).TaskRunning() == 0 && DirectWifi(1).TaskRunning() == 0; });
    }

    // Device `who`'s station port scans the office's channel (36, or another) and finds it there.
    void ScanOffice(size_t who, uint8_t channel = 36, const kshim::host::MacAddress& bssid = kOfficeBssid)
    {
        Node& n = nodes_[who];
        kshim::host::ScanParameters scan;
        scan.bands = {{channel <= 14 ? kshim::host::kWdiBand2G : kshim::host::kWdiBand5G, {channel}}};
        ASSERT_EQ(n.wifi->StartScan(scan), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return !n.wifi->ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(n.wifi->RefreshBssList()));
        ASSERT_NE(n.wifi->FindBss(bssid), nullptr) << n.id << " did not find the office";
    }

    // Device `who`'s station port joins the office (at `bssid`) with WPA2-PSK.
    void JoinOffice(size_t who, const kshim::host::MacAddress& bssid = kOfficeBssid)
    {
        Node& n = nodes_[who];
        kshim::host::ConnectParameters c;
        const std::string ssid = "Office";
        c.ssid.assign(ssid.begin(), ssid.end());
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = "office secret";
        ASSERT_EQ(n.wifi->Connect(c), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return n.wifi->TaskRunning() == 0; }, 30000)) << StepsText(n.wifi->Steps());
        ASSERT_EQ(n.wifi->Connection().state, kshim::host::ConnectionState::Connected) << StepsText(n.wifi->Steps());
        ASSERT_EQ(n.wifi->Connection().bssid, bssid);
        ASSERT_TRUE(round_.WaitUntil([&] { return n.wifi->HandshakeComplete(); }, 20000)) << StepsText(n.wifi->Steps());
    }

    static kshim::host::MacAddress Address(const sim::air::Mac& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

    std::vector<std::unique_ptr<kshim::host::WifiDirectService>> direct_;
    std::vector<std::unique_ptr<kshim::host::WifiService>> directWifi_;  // with clientBesideStation
};

// "12.345678000" (seconds) in microseconds.
inline int64_t Micros(const std::string& seconds)
{
    const size_t dot = seconds.find('.');
    const int64_t whole = std::atoll(seconds.substr(0, dot).c_str());
    std::string fraction = dot == std::string::npos ? "" : seconds.substr(dot + 1);
    fraction.resize(6, '0');
    return whole * 1000000 + std::atoll(fraction.c_str());
}

struct AbsencesOnAir {
    size_t beacons = 0;             // of the owner, each with the notice of absence
    size_t clientFrames = 0;        // the client's frames to the owner
    size_t clientInside = 0;        // of them, inside an announced absence
    std::string insideAt;           // where in the schedule (us since its start), for a failure's message
    size_t clientAtAbsenceEnd = 0;  // of them, sent as an absence ended, or right behind the owner's frames
                                    // that took the air from then on (they waited for it)
    size_t ownerInside = 0;         // the owner's frames inside its own absences
    size_t absencesCovered = 0;     // absences between the client's first and last frame
    size_t stationFrames = 0;       // the frames of the owner's device's station (when asked for)
    size_t stationOutside = 0;      // of them, outside the owner's absences past their margin
    std::string outsideAt;          // where in the schedule (us since its start), for a failure's message
};

// The notice of absence every beacon of the owner carries (microseconds). With a station, the owner's
// device also runs a station on another channel in the owner's absences: its frames must go out only
// while the owner is away, past the absence's first `marginUs` (the radio still on the owner's channel).
struct AbsenceNotice {
    int64_t durationUs = 0;
    int64_t intervalUs = 0;
    std::string station;
    int64_t marginUs = 0;
};

// tshark reads the capture in time order: each beacon of the owner gives its notice of absence (the
// start on its TSF) and ties the capture's time to that TSF through its time stamp; each later frame
// of the client to the owner, or of the owner, is checked against the last beacon's schedule (the
// owner's only up to one interval after that beacon: a group that ended beacons no more).
inline AbsencesOnAir ReadAbsences(const std::string& pcap, const std::string& owner, const std::string& client,
                                  const AbsenceNotice& notice)
{
    const int64_t durationUs = notice.durationUs;
    const int64_t intervalUs = notice.intervalUs;
    AbsencesOnAir out;
    const std::string station = notice.station.empty() ? "" : " || wlan.ta == " + notice.station;
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.ta == " + client + " || wlan.ta == " + owner + station +
        "\" -T fields -E occurrence=f -e frame.time_epoch -e wlan.ta -e wlan.ra -e wlan.fc.type_subtype"
        " -e wlan.fixed.timestamp -e wifi_p2p.noa.count_type -e wifi_p2p.noa.duration -e wifi_p2p.noa.interval"
        " -e wifi_p2p.noa.start_time");
    int64_t tsfMinusCapture = 0;
    int64_t start = -1;       // of the last beacon's schedule
    int64_t lastBeacon = -1;  // its TSF
    int64_t first = -1, last = -1;  // the client's frames under one schedule, since its start
    // The owner's frames from an absence's end on, back to back (each within kBackToBackUs of the one
    // before, more than a data frame of these tests takes on the air): the last one's capture time.
    constexpr int64_t kBackToBackUs = 200;
    int64_t ownerReturn = -1;
    size_t covered = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        if (f.size() != 9) {
            continue;
        }
        if (f[1] == owner && std::strtol(f[3].c_str(), nullptr, 0) == 8) {  // a beacon
            if (f[5].empty()) {
                ADD_FAILURE() << "an owner's beacon without its notice of absence: " << line;
                continue;
            }
            ++out.beacons;
            EXPECT_EQ(f[5], "255");
            EXPECT_EQ(std::atoll(f[6].c_str()), durationUs);
            EXPECT_EQ(std::atoll(f[7].c_str()), intervalUs);
            tsfMinusCapture = std::atoll(f[4].c_str()) - Micros(f[0]);
            lastBeacon = std::atoll(f[4].c_str());
            // The start is the low 32 bits of the TSF.
            const int64_t s = std::atoll(f[8].c_str());
            if (s != start && first >= 0) {
                covered += static_cast<size_t>(last / intervalUs - first / intervalUs);
                first = -1;
            }
            start = s;
            continue;
        }
        if (start < 0) {
            continue;
        }
        // Microseconds since the schedule's start, on the TSF's low 32 bits; before the start: none.
        const int64_t since = static_cast<int32_t>(static_cast<uint32_t>(Micros(f[0]) + tsfMinusCapture) -
                                                   static_cast<uint32_t>(start));
        if (since < 0) {
            continue;
        }
        const bool inside = since % intervalUs < durationUs;
        if (!notice.station.empty() && f[1] == notice.station) {
            ++out.stationFrames;
            if (!inside || since % intervalUs < notice.marginUs) {
                ++out.stationOutside;
                out.outsideAt += " " + std::to_string(since) + " (" + f[3] + ")";
            }
        } else if (f[1] == owner) {
            const int64_t at = Micros(f[0]);
            if (since % intervalUs == durationUs || (ownerReturn >= 0 && at - ownerReturn <= kBackToBackUs)) {
                ownerReturn = at;
            } else {
                ownerReturn = -1;
            }
            if (Micros(f[0]) + tsfMinusCapture <= lastBeacon + intervalUs) {
                out.ownerInside += inside ? 1 : 0;
            }
        } else if (f[2] == owner) {
            ++out.clientFrames;
            if (inside) {
                ++out.clientInside;
                out.insideAt += " " + std::to_string(since) + " (" + f[3] + ")";
            }
            // A frame that waited for the owner goes as the absence ends, or, when the owner's own
            // frames that waited take the air then, as soon as the last of them has left it.
            const bool behindOwner = ownerReturn >= 0 && Micros(f[0]) - ownerReturn <= kBackToBackUs;
            out.clientAtAbsenceEnd += since % intervalUs == durationUs || behindOwner ? 1 : 0;
            ownerReturn = -1;
            if (first < 0) {
                first = since;
            }
            last = since;
        }
    }
    if (first >= 0) {
        covered += static_cast<size_t>(last / intervalUs - first / intervalUs);
    }
    out.absencesCovered = covered;
    return out;
}

}  // namespace twodev
