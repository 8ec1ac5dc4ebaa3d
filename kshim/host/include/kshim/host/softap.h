// The OS's side of a soft access point (a hotspot) above one device, as the real OS runs it: the
// start-AP task with the SSID, channel and security the user chose, the answer to each station's
// association request the driver hands up (the association-response task), the authenticator of the
// 4-way and group-key handshakes over the port's data path (the same cryptography as the supplicant,
// the other role), the keys it derives handed to the driver, the stations' arrivals and departures as
// the driver indicates them, and the relay of frames between the stations (the access point's port
// hands a station's frames for another station to the OS, which sends them on).
//
//     kshim::host::WifiService wifi(os, device);          // the device's Wi-Fi service (its tasks)
//     ... the Wi-Fi Direct device port and the group-owner port made, as the OS makes them ...
//     kshim::host::SoftApService hotspot(os, device, wifi);
//     kshim::host::SoftApSettings s;
//     s.ssid = {'H', 'o', 't'};  s.channel = 6;  s.passphrase = "hotspot secret";
//     hotspot.Start(s);                                   // the start-AP task, waited for
//     hotspot.Poll();                                     // answers, handshakes, departures (PollRound)
//     round.WaitUntil([&] { return hotspot.KeyedStations() == 2; });  // poll_round.h: with the stations' OSes
//     hotspot.SendData(station, frames);  hotspot.TakeReceivedData();
//     hotspot.Stations()[0].left;                         // a departure the driver indicated
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kshim/host/wifi_service.h"

namespace kshim::host {

namespace wpa {
class Authenticator;
}

struct SoftApSettings {
    uint16_t portId = 1;              // the group-owner port the OS made
    std::vector<uint8_t> ssid;
    uint8_t channel = 6;              // 0: the band's choice (bandId)
    uint32_t bandId = 0;
    std::string passphrase;           // empty: an open network
    uint32_t beaconPeriod = 100;
    uint32_t dtimPeriod = 1;
};

// The OS's start-AP task for `s`: the SSID, beacon and DTIM periods, WPA2-PSK with CCMP when a passphrase is
// set (else open), the channel (or, with channel 0, the band). Sends the task; the completion is the caller's
// to wait for.
NTSTATUS SendStartAp(WifiService& wifi, const SoftApSettings& s);

// A station of the soft access point as the OS knows it.
struct SoftApStation {
    MacAddress address{};
    int64_t requested = 0;                 // its association request reached the OS
    std::vector<uint8_t> request;          // that request as the driver handed it up
    NTSTATUS answered = STATUS_PENDING;    // the association-response task's status
    std::optional<int64_t> associated;     // the response's completion came
    std::optional<int64_t> keyed;          // the 4-way handshake installed its pairwise key
    std::optional<int64_t> left;           // the driver indicated its departure
    uint32_t leftStatus = 0;
};

class SoftApService {
public:
    // `wifi` is the device's service; its tasks carry the access point's tasks.
    SoftApService(Os& os, OsDevice* device, WifiService& wifi);
    ~SoftApService();
    SoftApService(const SoftApService&) = delete;
    SoftApService& operator=(const SoftApService&) = delete;

    // The start-AP task, waited for until its completion; its status (the task's, or the refusal).
    NTSTATUS Start(const SoftApSettings& settings);
    // The stop-AP task, waited for.
    NTSTATUS Stop();

    // Reads the port's indications and moves its data path: association requests are answered
    // (accepted), a station whose response went out gets message 1 of the handshake, EAPOL frames
    // go to its authenticator, derived keys to the driver, departures are recorded.
    void Poll();
    // The stations associated and, on a secured network, keyed, that have not left.
    size_t KeyedStations() const;
    const std::vector<SoftApStation>& Stations() const { return stations_; }
    const SoftApStation* Find(const MacAddress& station) const;

    // Data frames (802.11, From-DS, the OS's format) to a station; how many were posted.
    size_t SendData(const MacAddress& station, const std::vector<std::vector<uint8_t>>& frames);
    // The packets the OS posted to its stations' transmit queues (data and EAPOL frames) that the
    // driver has not handed back yet (the queues are advanced first, as the OS does when it polls).
    uint64_t TxOutstanding();
    // The data frames the port received since the last call, EAPOL frames and frames relayed to
    // another station left out.
    std::vector<std::vector<uint8_t>> TakeReceivedData();
    // Frames the OS relayed from one station to another since the start.
    uint64_t Relayed() const { return relayed_; }
    // Relayed frames dropped because the relay's backlog was full.
    uint64_t RelayDropped() const { return relayDropped_; }
    MacAddress Address() const { return own_; }
    // The channel the network runs on, as the driver told the OS once it started (the group operating
    // channel indication): the channel the start asked for, or the one the driver took instead.
    std::optional<uint8_t> OperatingChannel() const { return operatingChannel_; }

    // What happened, in order.
    const std::vector<ServiceStep>& Steps() const { return steps_; }
    // Forgets the steps recorded so far (a long-running user that never reads them).
    void ClearSteps() { steps_.clear(); }
    // Forgets the stations that left (a long-running user whose peers come and go).
    void ForgetLeftStations();

private:
    struct Link;
    void Step(int64_t time, std::string what, uint32_t status, std::string detail = {});
    void TakeIndication(const WdiIndication& indication);
    void Answer(SoftApStation& station, bool reassociation);
    void OpenReceive();
    Link* LinkOf(const MacAddress& station);
    void StartHandshake(Link& link, const SoftApStation& station);
    void TakeEapol(const MacAddress& from, const std::vector<uint8_t>& eapol);
    void SendEapol(Link& link, const std::vector<uint8_t>& eapol);
    void PollDataPath();
    // A received frame for another station goes on to it; true when it is not for the OS itself.
    bool Relay(const std::vector<uint8_t>& frame, size_t header);
    // Posts one relayed frame, or keeps it for a later poll when the station's transmit queue has no
    // room (or earlier frames for it still wait): the OS's bridge holds and sends in order.
    void RelayTo(const MacAddress& station, std::vector<uint8_t> frame);
    void PostRelayBacklog();

    Os& os_;
    OsDevice* device_;
    WifiService& wifi_;
    SoftApSettings settings_;
    bool started_ = false;
    uint64_t indicationsSeen_ = 0;  // the place of the first indication not read yet (wifi.h)
    MacAddress own_{};
    std::optional<uint8_t> operatingChannel_;
    void* net_ = nullptr;  // NETADAPTER of the port
    void* rx_ = nullptr;   // NETPACKETQUEUE
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<SoftApStation> stations_;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<uint8_t> pmk_;
    std::vector<uint8_t> gtk_;
    std::vector<uint8_t> rsn_;  // the access point's own RSN element (as in its beacons)
    bool groupKeyInstalled_ = false;
    std::vector<std::pair<MacAddress, bool>> pending_;  // association requests to answer (station, reassociation)
    bool answering_ = false;
    uint64_t relayed_ = 0;
    // Relayed frames waiting for room in their station's transmit queue, oldest first; bounded as a
    // bridge's queue is (beyond it the newest is dropped and counted).
    std::vector<std::pair<MacAddress, std::vector<uint8_t>>> relayBacklog_;
    static constexpr size_t kRelayBacklogLimit = 1024;
    uint64_t relayDropped_ = 0;
    bool polling_ = false;
    std::vector<ServiceStep> steps_;
};

}  // namespace kshim::host
