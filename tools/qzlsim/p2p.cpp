// The p2p scenario: Wi-Fi Direct between two of our devices (--device, --peer). Each OS makes its
// Wi-Fi Direct device and gives it its advertisement; the phone listens, the laptop discovers it; the
// two OSes negotiate the group owner through their send-request and send-response tasks and the
// intent rule decides it; the owner's OS starts the group of its Group ID with the group's
// passphrase, the client's OS makes its client port, finds the group and joins it (as the OS does for
// a persistent group); the owner's chip is away on a schedule of its own and the client's chip holds
// its frames for the owner until an absence ends; frames go both ways; the client leaves, the owner's
// OS hears it and ends the group; the owner's OS invites its former client back and the group runs
// again. With --office, the owner's station joins a network on that channel while the group runs: on a
// 5 GHz channel the group owner follows it there by an announced channel switch and the client follows
// the owner; on another 2.4 GHz channel than the group's, the group stays and the owner's chip shares
// its time between the two channels by the quotas its driver gave, the owner away (and saying so in its
// beacons) while the radio serves the station. With --client-office, the client's station joins a
// network on another 2.4 GHz channel than the group's while it is in the group: the client's chip shares
// its time by the quotas its driver gave, and tells its owner by power save (null frames with the
// power-management bit) that it dozes while the radio serves the station; the owner holds its frames
// for it until it is back.
// Every step is printed with its time and the device that took it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "air/traffic.h"
#include "fleet.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "kshim/host/control.h"
#include "kshim/host/wifi_direct.h"
#include "scenario.h"

namespace qzlsim {
namespace p2p {
namespace {

std::string g_peer;
unsigned g_laptopIntent = 3;
unsigned g_phoneIntent = 12;
unsigned g_frames = 200;
std::string g_passphrase = "group secret 42";
unsigned g_channel = 6;
unsigned g_absenceMs = 30;  // the owner's chip is away this long every beacon interval
unsigned g_office = 0;      // the channel of the network the owner's station joins (0: none)
unsigned g_clientOffice = 0;  // the channel of the network the client's station joins (0: none)
bool OfficeIn24() { return g_office != 0 && g_office <= 14; }
const char kOfficePassphrase[] = "office secret";

// What the OS asks to join "Office" with: WPA2-PSK, CCMP.
kshim::host::ConnectParameters OfficeConnect()
{
    kshim::host::ConnectParameters c;
    c.ssid = {'O', 'f', 'f', 'i', 'c', 'e'};
    c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.passphrase = kOfficePassphrase;
    return c;
}

constexpr uint16_t kDevicePort = 2;
constexpr size_t kFrameSize = 300;
constexpr unsigned kAbsenceIntervalUs = 102400;  // one beacon interval of the group
constexpr unsigned kAbsenceOffsetUs = 51200;     // half-way between two beacons

using kshim::host::MacAddress;
using kshim::host::WifiDirectService;
using sim::air::NumberedFrames;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class P2pRun {
public:
    explicit P2pRun(const Run& run) : run_(run), fleet_(run) {}

    int Go(size_t* violations)
    {
        const uint16_t peer = PeerChip(g_peer, run_.device.id);
        // Either chip, once it owns the group, is away on a schedule of its own (--absence).
        char absence[128] = "";
        if (g_absenceMs != 0) {
            std::snprintf(absence, sizeof(absence), "[device.absence]\nduration_us = %u\ninterval_us = %u\noffset_us = %u\n",
                          g_absenceMs * 1000, kAbsenceIntervalUs, kAbsenceOffsetUs);
        }
        char text[1024];
        std::snprintf(text, sizeof(text),
                      "name = \"two Wi-Fi Direct devices\"\n[[device]]\nid = \"laptop\"\nchip = 0x%04x\n%s"
                      "[[device]]\nid = \"phone\"\nchip = 0x%04x\n%s",
                      run_.device.id, absence, peer, absence);
        std::string world = text;
        if (g_office != 0) {
            // The office network. In 5 GHz no fixed group-owner channel, so that the automatic band choice,
            // and with it the group owner's channel switch, is on; in 2.4 GHz the group keeps the OS's
            // channel and shares the radio's time with the station.
            std::snprintf(text, sizeof(text),
                          "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:%02u:01\"\nband = \"%s\"\nchannel = %u\n"
                          "security = \"wpa2-psk\"\npassphrase = \"%s\"\n",
                          g_office % 100, OfficeIn24() ? "2.4" : "5", g_office, kOfficePassphrase);
            world += text;
            if (!OfficeIn24()) {
                fleet_.SetConfig("WfdGOOperatingChannel", 0);
            }
        }
        if (g_clientOffice != 0) {
            std::snprintf(text, sizeof(text),
                          "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:%02u:01\"\nband = \"2.4\"\nchannel = %u\n"
                          "security = \"wpa2-psk\"\npassphrase = \"%s\"\n",
                          g_clientOffice, g_clientOffice, kOfficePassphrase);
            world += text;
        }
        const bool ok = fleet_.Start(world) && Scenario();
        fleet_.PrintSteps();
        fleet_.Round().Clear();
        direct_.clear();
        directWifi_.clear();
        const bool clean = fleet_.Finish();
        return ok && clean && *violations == 0 ? 0 : 1;
    }

private:
    bool Stopped(const std::string& step)
    {
        fleet_.PrintSteps();
        std::printf("%s the scenario stops here: %s\n", fleet_.Time().c_str(), step.c_str());
        return false;
    }

    WifiDirectService* Make(OurDevice& n, const std::string& name, uint16_t category, uint16_t subcategory)
    {
        std::printf("%s %s: the OS makes its Wi-Fi Direct device (port %u) and advertises \"%s\"\n", fleet_.Time().c_str(),
                    n.id.c_str(), kDevicePort, name.c_str());
        if (!NT_SUCCESS(fleet_.Os().CreateWifiDirectDevice(n.device, kDevicePort)) ||
            !NT_SUCCESS(n.wifi->SetOperationMode(0x8, kDevicePort)) || !n.wifi->WaitTask(10000)) {
            return nullptr;
        }
        // The device's address as the adapter's Wi-Fi Direct device reported it to the OS.
        MacAddress address{};
        const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
        std::copy(a->PortList[kDevicePort]->MacAddress, a->PortList[kDevicePort]->MacAddress + 6, address.begin());
        // With --client-office the Wi-Fi Direct ports run on a Wi-Fi service of their own, so that the
        // client's connection stands beside the station's.
        kshim::host::WifiService* wifi = n.wifi.get();
        if (g_clientOffice != 0) {
            directWifi_[&n] = std::make_unique<kshim::host::WifiService>(fleet_.Os(), n.device, std::nullopt);
            wifi = directWifi_[&n].get();
            fleet_.Follow(n.id + " (Wi-Fi Direct ports)",
                          [wifi]() -> const std::vector<kshim::host::ServiceStep>& { return wifi->Steps(); });
            fleet_.Round().Add([wifi] { wifi->Poll(); });
        }
        direct_.push_back(std::make_unique<WifiDirectService>(fleet_.Os(), n.device, *wifi, address, kDevicePort));
        WifiDirectService* s = direct_.back().get();
        fleet_.Follow(n.id + " (Wi-Fi Direct)", [s]() -> const std::vector<kshim::host::ServiceStep>& { return s->Steps(); });
        fleet_.Round().Add([s] { s->Poll(); });
        if (s->Advertise(name, category, subcategory) != STATUS_SUCCESS) {
            return nullptr;
        }
        return s;
    }

    bool Scenario()
    {
        OurDevice& laptopNode = fleet_.Node("laptop");
        OurDevice& phoneNode = fleet_.Node("phone");
        WifiDirectService* laptop = Make(laptopNode, "Laptop", 1, 1);   // computer, PC
        WifiDirectService* phone = Make(phoneNode, "Phone", 10, 5);     // telephone, smartphone
        if (laptop == nullptr || phone == nullptr) {
            return Stopped("a Wi-Fi Direct device was not made");
        }
        laptop->SetGroupSsid({'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z', '-', 'L', 'a', 'p', 't', 'o', 'p'});
        phone->SetGroupSsid({'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z', '-', 'P', 'h', 'o', 'n', 'e'});

        // The office, found by both station ports before the group forms (the side that answers a
        // negotiation scans no more).
        if (g_office != 0) {
            std::printf("%s laptop, phone: the OS scans channel %u from the station port\n", fleet_.Time().c_str(), g_office);
            for (OurDevice* n : {&laptopNode, &phoneNode}) {
                kshim::host::ScanParameters scan;
                scan.bands = {{OfficeIn24() ? kshim::host::kWdiBand2G : kshim::host::kWdiBand5G,
                               {static_cast<uint8_t>(g_office)}}};
                if (n->wifi->StartScan(scan) != STATUS_SUCCESS ||
                    !fleet_.Round().WaitUntil([&] { return !n->wifi->ScanRunning(); }, 60000) ||
                    !NT_SUCCESS(n->wifi->RefreshBssList())) {
                    return Stopped("the scan of the office's channel did not end");
                }
            }
            fleet_.PrintSteps();
        }

        // Discovery.
        std::printf("%s phone: listens; laptop: discovers on the social channels\n", fleet_.Time().c_str());
        if (phone->Listen(true) != STATUS_SUCCESS || laptop->StartDiscovery() != STATUS_SUCCESS) {
            return Stopped("listen or discovery was refused");
        }
        const bool found =
            fleet_.Round().WaitUntil([&] { return laptopNode.wifi->FindBss(phone->DeviceAddress()) != nullptr; }, 60000);
        (void)laptop->EndDiscovery();
        (void)fleet_.Round().WaitUntil([&] { return DirectWifi(laptopNode).TaskRunning() == 0; }, 20000);
        if (!found) {
            return Stopped("the laptop's OS did not learn of the phone");
        }
        fleet_.PrintSteps();
        std::printf("%s laptop: found %s\n", fleet_.Time().c_str(), MacString(phone->DeviceAddress()).c_str());

        // Negotiation.
        std::printf("%s laptop: GO negotiation with intent %u; the phone's OS answers with %u\n", fleet_.Time().c_str(),
                    g_laptopIntent, g_phoneIntent);
        phone->SetAnswerIntent(static_cast<uint8_t>(g_phoneIntent));
        if (laptop->Negotiate(phone->DeviceAddress(), static_cast<uint8_t>(g_laptopIntent), false) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return laptop->Negotiation().done && phone->Negotiation().done; }, 60000) ||
            !fleet_.Round().WaitUntil(
                [&] { return DirectWifi(laptopNode).TaskRunning() == 0 && DirectWifi(phoneNode).TaskRunning() == 0; }, 20000)) {
            return Stopped("the negotiation did not end");
        }
        fleet_.PrintSteps();
        if (laptop->Negotiation().status != 0 || phone->Negotiation().status != 0) {
            const unsigned status = phone->Negotiation().status != 0 ? phone->Negotiation().status : laptop->Negotiation().status;
            return Stopped("the negotiation failed with status " + std::to_string(status) +
                           (status == 9 ? " (both devices indicated intent 15)" : ""));
        }
        const bool laptopOwns = laptop->Negotiation().weAreOwner;
        if (laptopOwns == phone->Negotiation().weAreOwner) {
            return Stopped("the two OSes decided differently");
        }
        WifiDirectService* owner = laptopOwns ? laptop : phone;
        WifiDirectService* client = laptopOwns ? phone : laptop;
        OurDevice& clientNode = laptopOwns ? phoneNode : laptopNode;
        const char* ownerName = laptopOwns ? "laptop" : "phone";
        const char* clientName = laptopOwns ? "phone" : "laptop";
        kshim::host::P2pGroupSettings group;
        group.ssid = client->Negotiation().groupSsid;
        group.passphrase = g_passphrase;
        group.channel = static_cast<uint8_t>(g_channel);
        std::printf("%s the %s owns the group \"%s\"\n", fleet_.Time().c_str(), ownerName, Text(group.ssid).c_str());

        // The group.
        // The passphrase is printed: it is what decrypts the capture (tshark's "wpa-pwd" key is
        // passphrase:SSID of the group).
        if (g_office == 0 || OfficeIn24()) {
            std::printf("%s %s: the OS starts the group on channel %u, WPA2-PSK, passphrase \"%s\"\n", fleet_.Time().c_str(),
                        ownerName, g_channel, Escaped(g_passphrase).c_str());
        } else {
            std::printf("%s %s: the OS starts the group, WPA2-PSK, passphrase \"%s\"; the driver chooses the channel\n",
                        fleet_.Time().c_str(), ownerName, Escaped(g_passphrase).c_str());
        }
        if (owner->StartGroup(group) != STATUS_SUCCESS) {
            return Stopped("the group did not start");
        }
        kshim::host::SoftApService* running = owner->Group();
        OurDevice& ownerNode = laptopOwns ? laptopNode : phoneNode;
        if (g_office != 0) {
            if (!fleet_.Round().WaitUntil([&] { return GroupChannel(ownerNode, running->Address()) != 0; }, 20000)) {
                return Stopped("the group owner does not beacon");
            }
            group.channel = GroupChannel(ownerNode, running->Address());
            std::printf("%s %s: the group beacons on channel %u\n", fleet_.Time().c_str(), ownerName, group.channel);
        }
        // The channel the group runs on is the one the driver tells the OS (it may take another than the
        // one asked for); the client looks for the group there.
        if (!fleet_.Round().WaitUntil([&] { return running->OperatingChannel().has_value(); }, 20000)) {
            return Stopped("the OS was not told the group's channel");
        }
        group.channel = *running->OperatingChannel();
        groupChannel_ = group.channel;
        std::printf("%s %s: the driver tells the OS the group runs on channel %u\n", fleet_.Time().c_str(), ownerName,
                    group.channel);
        const MacAddress groupAddress = running->Address();
        fleet_.Follow(std::string(ownerName) + " (group)",
                      [running]() -> const std::vector<kshim::host::ServiceStep>& { return running->Steps(); });
        fleet_.PrintSteps();
        if (g_absenceMs != 0) {
            std::printf("%s %s: its chip is away %u ms of every %.1f ms and says so in its beacons (notice of absence)\n",
                        fleet_.Time().c_str(), ownerName, g_absenceMs, kAbsenceIntervalUs / 1000.0);
        }
        if (!JoinExchangeLeave(*client, *running, clientNode, group, clientName, g_frames,
                               g_office != 0 ? &ownerNode : nullptr, ownerName)) {
            return false;
        }
        fleet_.PrintSteps();
        std::printf("%s %s: the client has left; the OS ends the group\n", fleet_.Time().c_str(), ownerName);
        if (owner->StopGroup() != STATUS_SUCCESS) {
            return Stopped("the stop-AP task did not succeed");
        }
        fleet_.PrintSteps();

        // The invitation: the owner's OS finds its former client and invites it back to the
        // persistent group; the group runs again.
        std::printf("%s %s: listens; %s: discovers it and invites it back to the persistent group\n", fleet_.Time().c_str(),
                    clientName, ownerName);
        // The client is found when this discovery reports it: an entry the owner's OS kept from an
        // earlier discovery (the owner asked the negotiation) says nothing of where it listens now.
        const uint64_t discoveryStart = static_cast<uint64_t>(kshim::host::ClockNow());
        if (client->Listen(true) != STATUS_SUCCESS || owner->StartDiscovery() != STATUS_SUCCESS) {
            return Stopped("listen or discovery was refused");
        }
        const bool seen = fleet_.Round().WaitUntil(
            [&] {
                const kshim::host::BssListEntry* e = ownerNode.wifi->FindBss(client->DeviceAddress());
                return e != nullptr && e->hostTimeStamp >= discoveryStart;
            },
            60000);
        (void)owner->EndDiscovery();
        (void)fleet_.Round().WaitUntil([&] { return DirectWifi(ownerNode).TaskRunning() == 0; }, 20000);
        if (!seen) {
            return Stopped("the owner's OS did not find its former client");
        }
        if (owner->Invite(client->DeviceAddress(), owner->DeviceAddress(), group.ssid, true, groupAddress) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return owner->Invitation().done && client->Invitation().done; }, 60000) ||
            !fleet_.Round().WaitUntil(
                [&] { return DirectWifi(laptopNode).TaskRunning() == 0 && DirectWifi(phoneNode).TaskRunning() == 0; }, 20000)) {
            return Stopped("the invitation was not answered");
        }
        fleet_.PrintSteps();
        std::printf("%s %s: answered with status %u; %s: the OS starts the group again\n", fleet_.Time().c_str(), clientName,
                    static_cast<unsigned>(owner->Invitation().peerStatus.value_or(0xFF)), ownerName);
        if (owner->Invitation().peerStatus != std::optional<uint8_t>(0) || owner->StartGroup(group) != STATUS_SUCCESS) {
            return Stopped("the group did not come back");
        }
        kshim::host::SoftApService* again = owner->Group();  // the same service: its steps are followed
        if (!fleet_.Round().WaitUntil([&] { return again->OperatingChannel().has_value(); }, 20000)) {
            return Stopped("the OS was not told the group's channel");
        }
        group.channel = *again->OperatingChannel();
        groupChannel_ = group.channel;
        fleet_.PrintSteps();
        std::printf("%s %s: the driver tells the OS the group runs on channel %u\n", fleet_.Time().c_str(), ownerName,
                    group.channel);
        if (g_office != 0) {
            // The owner's station is still in the office: the group starts on its channel.
            ownerNode.fw->Ram().Beacons().ClearSent();
            if (!fleet_.Round().WaitUntil([&] { return GroupChannel(ownerNode, again->Address()) != 0; }, 20000)) {
                return Stopped("the group owner does not beacon");
            }
            group.channel = GroupChannel(ownerNode, again->Address());
            std::printf("%s %s: the group beacons on channel %u\n", fleet_.Time().c_str(), ownerName, group.channel);
        }
        if (!JoinExchangeLeave(*client, *again, clientNode, group, clientName, std::max(1u, g_frames / 4), nullptr,
                               ownerName)) {
            return false;
        }
        fleet_.PrintSteps();
        std::printf("%s %s: the OS ends the group\n", fleet_.Time().c_str(), ownerName);
        if (owner->StopGroup() != STATUS_SUCCESS) {
            return Stopped("the stop-AP task did not succeed");
        }
        fleet_.PrintSteps();
        return true;
    }

    // The channel of the latest beacon the owner's chip sent for the group (0 before the first).
    static uint8_t GroupChannel(OurDevice& ownerNode, const MacAddress& group)
    {
        uint8_t channel = 0;
        for (const sim::fw::SentBeacon& b : ownerNode.fw->Ram().Beacons().Sent()) {
            if (b.frame.size() >= 22 && std::equal(group.begin(), group.end(), b.frame.begin() + 16)) {
                channel = b.channel.number;
            }
        }
        return channel;
    }

    // The owner's station joins the office: the group owner follows it to its channel by an announced
    // switch (the counts its beacons carried are printed) and the client follows the owner.
    bool FollowStation(OurDevice& ownerNode, const char* ownerName, kshim::host::SoftApService& group,
                       OurDevice& clientNode, const char* clientName)
    {
        const uint8_t before = GroupChannel(ownerNode, group.Address());
        std::printf("%s %s: the OS joins \"Office\" on channel %u from the station port, WPA2-PSK, passphrase \"%s\"\n",
                    fleet_.Time().c_str(), ownerName, g_office, kOfficePassphrase);
        const kshim::host::ConnectParameters c = OfficeConnect();
        if (ownerNode.wifi->Connect(c) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return ownerNode.wifi->TaskRunning() == 0; }, 60000) ||
            ownerNode.wifi->Connection().state != kshim::host::ConnectionState::Connected ||
            !fleet_.Round().WaitUntil([&] { return ownerNode.wifi->HandshakeComplete(); }, 60000)) {
            return Stopped("the owner's station did not join the office");
        }
        fleet_.PrintSteps();
        if (OfficeIn24()) {
            return ShareTime(ownerNode, ownerName, group);
        }
        if (!fleet_.Round().WaitUntil([&] { return GroupChannel(ownerNode, group.Address()) == g_office; }, 60000)) {
            return Stopped("the group owner did not follow its station");
        }
        std::string counts;
        const MacAddress address = group.Address();
        for (const sim::fw::SentBeacon& b : ownerNode.fw->Ram().Beacons().Sent()) {
            if (b.channel.number != before || b.frame.size() < 36 ||
                !std::equal(address.begin(), address.end(), b.frame.begin() + 16)) {
                continue;
            }
            const std::optional<sim::fw::SwitchAnnouncement> a =
                sim::fw::SwitchAnnouncementIn(sim::air::Bytes(b.frame.begin() + 36, b.frame.end()));
            if (a && a->channel == g_office) {
                counts += (counts.empty() ? "" : ", ") + std::to_string(a->count);
            }
        }
        std::printf("%s %s: the group owner announced channel %u in its beacons on channel %u (counts %s) and moved there\n",
                    fleet_.Time().c_str(), ownerName, g_office, before, counts.c_str());
        if (!fleet_.Round().WaitUntil(
                [&] {
                    const std::optional<sim::air::Channel> home = clientNode.fw->Ram().Scan().Record().home;
                    return home && home->number == g_office;
                },
                60000)) {
            return Stopped("the client did not follow its owner");
        }
        std::printf("%s %s: the client followed its owner to channel %u\n", fleet_.Time().c_str(), clientName, g_office);
        return true;
    }

    // The group and the station on two channels of 2.4 GHz: the quotas the owner's driver gave its chip,
    // and the owner's absence for the station's share as its beacons announce it.
    bool ShareTime(OurDevice& ownerNode, const char* ownerName, kshim::host::SoftApService& group)
    {
        std::optional<sim::fw::AbsenceWindows> away;
        const MacAddress address = group.Address();
        const bool announced = fleet_.Round().WaitUntil(
            [&] {
                const std::vector<sim::fw::SentBeacon> sent = ownerNode.fw->Ram().Beacons().Sent();
                for (auto b = sent.rbegin(); b != sent.rend(); ++b) {
                    if (b->frame.size() >= 22 && std::equal(address.begin(), address.end(), b->frame.begin() + 16)) {
                        away = sim::fw::AbsencesInBeacon(b->frame, b->time);
                        const sim::fw::ScanEngineRecord r = ownerNode.fw->Ram().Scan().Record();
                        const int64_t cycle = (static_cast<int64_t>(r.ownerQuotaUs) + r.stationQuotaUs) * 10;
                        return !r.sharings.empty() && away && away->interval == cycle;
                    }
                }
                return false;
            },
            20000);
        if (!announced) {
            return Stopped("the owner's chip does not share its time between the two channels");
        }
        const sim::fw::ScanEngineRecord r = ownerNode.fw->Ram().Scan().Record();
        std::printf("%s %s: its driver gave the chip the quotas: group owner %u us, station %u us, absence margin %u us\n",
                    fleet_.Time().c_str(), ownerName, r.ownerQuotaUs, r.stationQuotaUs, r.absenceMarginUs);
        std::printf("%s %s: the radio alternates between channel %u (group) and channel %u (station); the owner is away "
                    "%.1f ms of every %.1f ms and says so in its beacons\n",
                    fleet_.Time().c_str(), ownerName, static_cast<unsigned>(GroupChannel(ownerNode, address)), g_office,
                    static_cast<double>(away->duration) / 10000.0, static_cast<double>(away->interval) / 10000.0);
        return true;
    }

    // The client's OS seeks the running group, joins it with the passphrase, both OSes exchange
    // `frames` each way, the client leaves and the owner's OS hears it. With `ownerNode`, the owner's
    // station joins the office between two exchanges and the group follows it.
    bool JoinExchangeLeave(WifiDirectService& clientService, kshim::host::SoftApService& group, OurDevice& clientNode,
                           const kshim::host::P2pGroupSettings& settings, const char* clientName, uint32_t frames,
                           OurDevice* ownerNode, const char* ownerName)
    {
        WifiDirectService* client = &clientService;
        kshim::host::SoftApService* running = &group;
        std::printf("%s %s: the OS makes its client port, seeks the group and joins it with the passphrase\n",
                    fleet_.Time().c_str(), clientName);
        if (client->SeekGroup(settings) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return !DirectWifi(clientNode).ScanRunning(); }, 60000) ||
            client->JoinFound(settings) != STATUS_SUCCESS) {
            return Stopped("the client's OS could not ask to join");
        }
        if (!fleet_.Round().WaitUntil([&] { return DirectWifi(clientNode).TaskRunning() == 0; }, 60000) ||
            DirectWifi(clientNode).Connection().state != kshim::host::ConnectionState::Connected) {
            return Stopped("the client did not join");
        }
        if (!fleet_.Round().WaitUntil([&] { return DirectWifi(clientNode).HandshakeComplete() && running->KeyedStations() == 1; },
                                      60000)) {
            return Stopped("the handshake did not complete");
        }
        fleet_.PrintSteps();
        const MacAddress clientAddress = client->ClientAddress();
        std::printf("%s %s: joined as %s, keyed\n", fleet_.Time().c_str(), clientName, MacString(clientAddress).c_str());

        const uint64_t heldBefore = clientNode.fw->Ram().Scan().Record().heldForAbsence;
        if (!Exchange(*running, clientNode, clientAddress, clientName, frames)) {
            return false;
        }

        const uint64_t held = clientNode.fw->Ram().Scan().Record().heldForAbsence - heldBefore;
        if (held != 0) {
            std::printf("%s   %s: its chip held %llu frames for the owner until an absence ended\n", fleet_.Time().c_str(),
                        clientName, static_cast<unsigned long long>(held));
        }
        if (ownerNode != nullptr && (!FollowStation(*ownerNode, ownerName, *running, clientNode, clientName) ||
                                     !Exchange(*running, clientNode, clientAddress, clientName, frames))) {
            return false;
        }
        if (g_clientOffice != 0 && !clientInOffice_) {
            OurDevice& owner = fleet_.Node(ownerName);
            const uint64_t heldForClient = owner.fw->Ram().Scan().Record().heldForDozing;
            // Ten frames each way every 20 ms: the exchange spans several turns of the radio.
            if (!ClientJoinsOffice(clientNode, clientName) ||
                !Exchange(*running, clientNode, clientAddress, clientName, frames, 10, 20)) {
                return false;
            }
            size_t dozes = 0;
            for (const sim::fw::ScanEngineRecord::PowerSave& p : clientNode.fw->Ram().Scan().Record().powerSave) {
                dozes += p.dozing ? 1 : 0;
            }
            std::printf("%s   %s: told its owner %zu time(s) that it dozes; the owner's chip held %llu frame(s) for it until "
                        "it was back (its driver holds the others)\n",
                        fleet_.Time().c_str(), clientName, dozes,
                        static_cast<unsigned long long>(owner.fw->Ram().Scan().Record().heldForDozing - heldForClient));
        }
        // The end of the group.
        std::printf("%s %s: the OS leaves the group\n", fleet_.Time().c_str(), clientName);
        if (client->LeaveGroup() != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return DirectWifi(clientNode).TaskRunning() == 0; })) {
            return Stopped("the disconnect task did not complete");
        }
        if (!fleet_.Round().WaitUntil([&] {
                const kshim::host::SoftApStation* st = running->Find(clientAddress);
                return st != nullptr && st->left.has_value();
            })) {
            return Stopped("the owner's OS did not hear the client leave");
        }
        return true;
    }

    // The Wi-Fi service that carries a device's Wi-Fi Direct tasks and its client's connection.
    kshim::host::WifiService& DirectWifi(OurDevice& n)
    {
        auto it = directWifi_.find(&n);
        return it != directWifi_.end() ? *it->second : *n.wifi;
    }

    // The client's station joins the office on another channel of the group's band (the client's
    // connection stands beside it on a service of its own); the client's chip then shares its time by
    // the quotas its driver gave and dozes for its owner while it serves the station.
    bool ClientJoinsOffice(OurDevice& clientNode, const char* clientName)
    {
        clientInOffice_ = true;
        kshim::host::WifiService* station = clientNode.wifi.get();
        std::printf("%s %s: the OS scans channel %u from the station port and joins \"Office\" there, WPA2-PSK, "
                    "passphrase \"%s\"\n",
                    fleet_.Time().c_str(), clientName, g_clientOffice, kOfficePassphrase);
        kshim::host::ScanParameters scan;
        scan.bands = {{kshim::host::kWdiBand2G, {static_cast<uint8_t>(g_clientOffice)}}};
        if (station->StartScan(scan) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return !station->ScanRunning(); }, 60000) ||
            !NT_SUCCESS(station->RefreshBssList())) {
            return Stopped("the scan of the office's channel did not end");
        }
        const kshim::host::ConnectParameters c = OfficeConnect();
        if (station->Connect(c) != STATUS_SUCCESS ||
            !fleet_.Round().WaitUntil([&] { return station->TaskRunning() == 0; }, 60000) ||
            station->Connection().state != kshim::host::ConnectionState::Connected ||
            !fleet_.Round().WaitUntil([&] { return station->HandshakeComplete(); }, 60000)) {
            return Stopped("the client's station did not join the office");
        }
        fleet_.PrintSteps();
        const bool dozed = fleet_.Round().WaitUntil(
            [&] {
                for (const sim::fw::ScanEngineRecord::PowerSave& p : clientNode.fw->Ram().Scan().Record().powerSave) {
                    if (p.dozing) {
                        return true;
                    }
                }
                return false;
            },
            20000);
        if (!dozed) {
            return Stopped("the client's chip does not share its time between the two channels");
        }
        const sim::fw::ScanEngineRecord r = clientNode.fw->Ram().Scan().Record();
        std::printf("%s %s: its driver gave the chip the quotas: client %u us, station %u us\n", fleet_.Time().c_str(),
                    clientName, r.clientQuotaUs, r.stationQuotaUs);
        std::printf("%s %s: the radio alternates between channel %u (group) and channel %u (station); before each turn at "
                    "the station the chip tells the owner it dozes (a null frame with the power-management bit set), and "
                    "that it is back (the bit clear) as its turn at the group starts\n",
                    fleet_.Time().c_str(), clientName, static_cast<unsigned>(groupChannel_), g_clientOffice);
        return true;
    }

    // Up to `perRound` frames each way every `roundMs` of the clock.
    bool Exchange(kshim::host::SoftApService& group, OurDevice& clientNode, const MacAddress& own, const char* clientName,
                  uint32_t count, size_t perRound = 64, int64_t roundMs = 2)
    {
        const MacAddress bssid = group.Address();
        const auto up = NumberedFrames(0x01, bssid, own, bssid, 0x40, count, kFrameSize);
        const auto down = NumberedFrames(0x02, own, bssid, bssid, 0x41, count, kFrameSize);
        sim::air::TrafficTally atOwner(count), atClient(count);
        size_t sentUp = 0, sentDown = 0, gotUp = 0, gotDown = 0;
        std::printf("%s %s and the owner's OS: %u frames of %zu bytes each way\n", fleet_.Time().c_str(), clientName, count,
                    kFrameSize);
        auto idle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < idle && (gotUp < count || gotDown < count)) {
            size_t moved = 0;
            if (sentUp < count) {
                const size_t n = DirectWifi(clientNode).SendData(std::vector<std::vector<uint8_t>>(
                    up.begin() + static_cast<long>(sentUp), up.begin() + static_cast<long>(std::min<size_t>(count, sentUp + perRound))));
                sentUp += n;
                moved += n;
            }
            if (sentDown < count) {
                const size_t n = group.SendData(own, std::vector<std::vector<uint8_t>>(
                    down.begin() + static_cast<long>(sentDown), down.begin() + static_cast<long>(std::min<size_t>(count, sentDown + perRound))));
                sentDown += n;
                moved += n;
            }
            const size_t a = atOwner.Take(group.TakeReceivedData(), 0x40);
            const size_t b = atClient.Take(DirectWifi(clientNode).TakeReceivedData(), 0x41);
            gotUp += a;
            gotDown += b;
            moved += a + b;
            if (moved > 0) {
                idle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            }
            (void)fleet_.Round().WaitUntil([] { return false; }, 5, kshim::host::ClockNow() + roundMs * 10000);
        }
        std::printf("%s   %s -> owner: %zu of %u arrived; owner -> %s: %zu of %u arrived\n", fleet_.Time().c_str(), clientName,
                    gotUp, count, clientName, gotDown, count);
        if (gotUp != count || gotDown != count) {
            return Stopped("not every frame arrived");
        }
        return true;
    }

    const Run& run_;
    Fleet fleet_;
    std::vector<std::unique_ptr<WifiDirectService>> direct_;
    std::map<OurDevice*, std::unique_ptr<kshim::host::WifiService>> directWifi_;  // with --client-office
    bool clientInOffice_ = false;
    uint8_t groupChannel_ = 0;  // the channel the driver told the OS the group runs on
};

int RunP2p(const Run& run)
{
    size_t violations = 0;
    BeginRun(run, &violations);
    std::printf("qzlsim p2p: Wi-Fi Direct between our devices, a chip of device id %s and its peer\n",
                run.device.Text().c_str());
    P2pRun session(run);
    return session.Go(&violations);
}

// The devices, and the offices against the group's channel, before anything runs.
std::string CheckP2p(const Run& run)
{
    const std::string device = CheckFleetDevice(run);
    if (!device.empty()) {
        return device;
    }
    if (OfficeIn24() && g_office == g_channel) {
        return "--office " + std::to_string(g_office) + " must be another channel than the group's (--channel " +
               std::to_string(g_channel) + ")";
    }
    if (g_clientOffice != 0 && g_office != 0) {
        return "--client-office and --office are one at a time";
    }
    if (g_clientOffice != 0 && g_clientOffice == g_channel) {
        return "--client-office " + std::to_string(g_clientOffice) + " must be another channel than the group's (--channel " +
               std::to_string(g_channel) + ")";
    }
    return {};
}

void AddP2pOptions(CLI::App& command)
{
    command.add_option("--peer", g_peer, "PCI device id of the phone's chip (default: the other generation's)")
        ->type_name("ID")
        ->check(PeerCheck);
    command.add_option("--intent", g_laptopIntent, "the laptop's group-owner intent, 0 to 15 (default 3)")
        ->type_name("N")
        ->check(CLI::Range(0u, 15u));
    command.add_option("--peer-intent", g_phoneIntent, "the phone's group-owner intent, 0 to 15 (default 12)")
        ->type_name("N")
        ->check(CLI::Range(0u, 15u));
    command.add_option("--frames", g_frames, "frames each way (default 200)")->type_name("N")->check(CLI::Range(1u, 100000u));
    command.add_option("--passphrase", g_passphrase, "the group's WPA2 passphrase, 8 to 63 characters (or 64 hex digits)")
        ->type_name("TEXT")
        ->check(PassphraseCheck);
    command.add_option("--channel", g_channel, "the group's channel (default 6)")->type_name("N")->check(CLI::Range(1u, 14u));
    command.add_option("--office", g_office,
                       "a WPA2-PSK network on this channel that the owner's station joins while the group runs: on "
                       "36 to 48 the group follows it, on a 2.4 GHz channel (1 to 13) the radio shares its time "
                       "between the two channels (default 0: none)")
        ->type_name("CH")
        ->check(CLI::IsMember({0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 36u, 40u, 44u, 48u}));
    command.add_option("--client-office", g_clientOffice,
                       "a WPA2-PSK network on this 2.4 GHz channel (1 to 13, another than the group's) that the client's "
                       "station joins while it is in the group: the client's chip shares its time by its quotas and dozes "
                       "for its owner while it serves the station (default 0: none)")
        ->type_name("CH")
        ->check(CLI::Range(0u, 13u));
    command.add_option("--absence", g_absenceMs, "ms the owner's chip is away every 102.4 ms, 0 to 90 (default 30, 0: never)")
        ->type_name("MS")
        ->check(CLI::Range(0u, 90u));
}

const Registration kP2p({
    .name = "p2p",
    .summary = "Wi-Fi Direct between two of our devices: discovery, negotiation, the group, data, its end",
    .details = "The OS of each device (the laptop: --device, the phone: --peer) makes its Wi-Fi Direct device and\n"
               "advertises it; the phone listens and the laptop discovers it. The laptop's OS asks for a GO\n"
               "negotiation (--intent), the phone's OS answers (--peer-intent) and the intent rule decides the\n"
               "owner, whose OS starts the group named in its Group ID with the passphrase; the client's OS makes\n"
               "its client port, finds the group and joins it. The owner's chip is away on a schedule of its own\n"
               "(--absence) and says so in its beacons; the client's chip holds its frames for the owner until\n"
               "an absence ends. Frames go both ways, the client leaves, the owner's OS hears it and ends the\n"
               "group. The owner's OS then finds its former client and invites it back to the persistent group;\n"
               "the group runs again. With --office the owner's station joins a network on that channel while\n"
               "the group runs: on a 5 GHz channel the group owner announces the switch in its beacons and moves\n"
               "there and the client follows it; on another 2.4 GHz channel than the group's (--channel) the\n"
               "owner's chip shares its time between the two channels by the quotas its driver gave, the owner\n"
               "away while the radio serves the station; frames go both ways again. With --client-office the\n"
               "client's station joins a network on another 2.4 GHz channel while the client is in the group:\n"
               "the client's chip shares its time by its quotas, tells its owner that it dozes (null frames with\n"
               "the power-management bit) while the radio serves the station, and the owner holds its frames\n"
               "for it until it is back. Every step is printed with its time and device.",
    .order = 85,
    .uses = kUsesDevice | kUsesPcap,
    .addOptions = AddP2pOptions,
    .check = CheckP2p,
    .run = RunP2p,
});

}  // namespace
}  // namespace p2p
}  // namespace qzlsim
