// One of our devices in two connections at once: the owner of a Wi-Fi Direct group on channel 6 with
// a second of our devices as its client, and a station of an access point on channel 36 (5 GHz,
// WPA2-PSK). Both links carry frames at the same time; the device's quotas reach its firmware as
// chip-configuration texts, and the air shows the device on both channels, its frames of the two
// links interleaved. Each generation is the concurrent device once. With the access point on another
// channel of the group's band the chip shares its time between the two channels by those quotas.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "air/ap_rsn.h"
#include "fw/absence.h"
#include "kshim/host/wificx_peer.h"
#include "p2p_support.h"
#include "support/eventually.h"
#include "support/tshark.h"

namespace concurrency {
namespace {

using kshim::host::MacAddress;
using sim::air::NumberedFrames;
using sim::air::TrafficTally;

const char kGroupPassphrase[] = "group secret 42";

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class Concurrency : public twodev::P2pDevices {
protected:
    // The phone finds the listening laptop and asks it to negotiate with intent 3; the laptop answers
    // with 12 and owns the group on channel 6. The phone joins it with the group's passphrase.
    void FormGroup()
    {
        ASSERT_NO_FATAL_FAILURE(StartOwnersGroup());
        ASSERT_NO_FATAL_FAILURE(PhoneAssociates());
        kshim::host::SoftApService& owner = *Direct(0).Group();
        kshim::host::WifiService& phone = DirectWifi(1);
        ASSERT_TRUE(round_.WaitUntil([&] { return phone.TaskRunning() == 0; }, 30000))
            << twodev::StepsText(phone.Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_EQ(phone.Connection().state, kshim::host::ConnectionState::Connected)
            << twodev::StepsText(phone.Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return phone.HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
            << twodev::StepsText(phone.Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    }

    // The negotiation (the phone asks) and the laptop's group started.
    void StartOwnersGroup()
    {
        Direct(0).SetGroupSsid(Bytes("DIRECT-qz-Laptop"));
        Direct(1).SetGroupSsid(Bytes("DIRECT-qz-Phone"));
        ASSERT_EQ(Direct(0).Listen(true), STATUS_SUCCESS);
        ASSERT_TRUE(Discover(1, Direct(0).DeviceAddress())) << "the phone's OS never learnt of the laptop";
        Direct(0).SetAnswerIntent(12);
        ASSERT_EQ(Direct(1).Negotiate(Direct(0).DeviceAddress(), 3, false), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return Direct(0).Negotiation().done && Direct(1).Negotiation().done; }, 20000))
            << "laptop:\n" << twodev::StepsText(Direct(0).Steps()) << "phone:\n" << twodev::StepsText(Direct(1).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return DirectWifi(0).TaskRunning() == 0 && DirectWifi(1).TaskRunning() == 0; }));
        ASSERT_TRUE(Direct(0).Negotiation().weAreOwner);
        ASSERT_EQ(Direct(0).Listen(false), STATUS_SUCCESS);
        group_.ssid = Direct(0).Negotiation().groupSsid;
        group_.passphrase = kGroupPassphrase;
        group_.channel = 6;
        ASSERT_EQ(Direct(0).StartGroup(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
    }

    // The phone's OS finds the group and joins it from its client port; the laptop's OS answered the
    // association (the handshake follows).
    void PhoneAssociates()
    {
        kshim::host::SoftApService& owner = *Direct(0).Group();
        kshim::host::WifiService& phone = DirectWifi(1);
        ASSERT_EQ(Direct(1).SeekGroup(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return !phone.ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(phone.RefreshBssList()));
        ASSERT_NE(phone.FindBss(owner.Address()), nullptr) << "the phone did not find the group";
        ASSERT_EQ(Direct(1).JoinFound(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
        const MacAddress client = Direct(1).ClientAddress();
        ASSERT_TRUE(round_.WaitUntil([&] {
            const kshim::host::SoftApStation* s = owner.Find(client);
            return s != nullptr && s->associated.has_value();
        })) << twodev::StepsText(owner.Steps());
    }

    // The second connection's quotas went to the laptop's firmware as the station linked beside the
    // group owner, as chip-configuration texts in this order: the group owner's 120 ms, its 5 ms absence
    // margin, the station's 120 ms. (A client's join period, whose 320 ms and 30 ms would go instead
    // within 15 s of the phone's join, is not started by the group owner's authentication.)
    static void ExpectQuotaTexts(twodev::Node& laptop)
    {
        const std::vector<std::string> texts = ConfigTexts(laptop);
        const std::vector<std::string> quotas = {"MccP2pGoQuotaTimeInUs 120000", "CnmAbsenceMarginInUs 5000",
                                                 "MccStaQuotaTimeInUs 120000"};
        EXPECT_NE(std::search(texts.begin(), texts.end(), quotas.begin(), quotas.end()), texts.end())
            << "quota texts the firmware received: " << ::testing::PrintToString(texts);
    }

    // The chip-configuration texts the device's firmware received, in either command format.
    static std::vector<std::string> ConfigTexts(twodev::Node& n)
    {
        std::vector<std::string> texts = n.fw->Ram().ChipConfigTexts();
        const std::vector<std::string>& unified = n.fw->Ram().Unified().Record().chipConfigTexts;
        texts.insert(texts.end(), unified.begin(), unified.end());
        return texts;
    }

    // The station port's own address of the laptop (or of device `who`).
    MacAddress StationAddress(size_t who = 0)
    {
        MacAddress station{};
        std::memcpy(station.data(), twodev::AdapterOf(nodes_[who])->PortList[0]->MacAddress, 6);
        return station;
    }

    // Both links of the device that is a station of the office (the laptop, or the phone: `who`) at once,
    // `count` frames on each flow: its station's frames to the office come back from it (its echo), and the
    // laptop's group owner and the phone send each other frames, up to `perRound` on each flow every
    // `roundMs` of the clock. Every frame arrives, once, and both links stay up.
    void BothLinksCarry(uint32_t count, const MacAddress& stationAddress, size_t perRound = 32, int64_t roundMs = 2,
                        size_t who = 0)
    {
        twodev::Node& station = nodes_[who];  // the office's station
        kshim::host::SoftApService& owner = *Direct(0).Group();
        const MacAddress goBssid = owner.Address();
        const MacAddress client = Direct(1).ClientAddress();
        const MacAddress officeBssid = station.wifi->Connection().bssid;
        const auto toOffice = NumberedFrames(0x01, officeBssid, stationAddress, officeBssid, 0x60, count);
        const auto up = NumberedFrames(0x01, goBssid, client, goBssid, 0x70, count);    // the phone to the owner
        const auto down = NumberedFrames(0x02, client, goBssid, goBssid, 0x71, count);  // the owner to the phone
        TrafficTally echoes(count);
        TrafficTally atOwner(count);
        TrafficTally atPhone(count);
        size_t sentOffice = 0;
        size_t sentUp = 0;
        size_t sentDown = 0;
        const auto slice = [perRound](const std::vector<std::vector<uint8_t>>& all, size_t from) {
            return std::vector<std::vector<uint8_t>>(
                all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(std::min<size_t>(all.size(), from + perRound)));
        };
        // Until every frame arrived, or nothing moved for 5 s of the stand-in's clock (a frame waits at most
        // a cycle of the sharing); the host's limit only guards against a hang.
        constexpr int64_t kIdle = 5000 * 10000;
        int64_t idleUntil = kshim::host::ClockNow() + kIdle;
        const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        size_t moved = 0;
        while ((echoes.distinct < count || atOwner.distinct < count || atPhone.distinct < count) &&
               kshim::host::ClockNow() < idleUntil && std::chrono::steady_clock::now() < hang) {
            const size_t now = sentOffice + sentUp + sentDown + echoes.distinct + atOwner.distinct + atPhone.distinct;
            if (now != moved) {
                moved = now;
                idleUntil = kshim::host::ClockNow() + kIdle;
            }
            if (sentOffice < count) {
                sentOffice += station.wifi->SendData(slice(toOffice, sentOffice));
            }
            if (sentUp < count) {
                sentUp += DirectWifi(1).SendData(slice(up, sentUp));
            }
            if (sentDown < count) {
                sentDown += owner.SendData(client, slice(down, sentDown));
            }
            // A round lasts `roundMs` of the stand-in's clock; the host's limit only guards against a hang
            // (a short one ended rounds early on a loaded host, so the exchange spanned fewer cycles).
            (void)round_.WaitUntil([] { return false; }, 5000, kshim::host::ClockNow() + roundMs * 10000);
            echoes.Take(station.wifi->TakeReceivedData(), 0x60);
            atOwner.Take(owner.TakeReceivedData(), 0x70);
            atPhone.Take(DirectWifi(1).TakeReceivedData(), 0x71);
        }
        EXPECT_EQ(echoes.distinct, count) << "the office's echoes at the station: sent " << sentOffice;
        EXPECT_EQ(atOwner.distinct, count) << "the phone's frames at the owner: sent " << sentUp;
        EXPECT_EQ(atPhone.distinct, count) << "the owner's frames at the phone: sent " << sentDown;
        EXPECT_EQ(echoes.duplicates + atOwner.duplicates + atPhone.duplicates, 0u);
        EXPECT_EQ(station.wifi->Connection().state, kshim::host::ConnectionState::Connected);
        EXPECT_EQ(DirectWifi(1).Connection().state, kshim::host::ConnectionState::Connected);
        EXPECT_EQ(owner.KeyedStations(), 1u);
    }

    struct LinksOnAir {
        size_t stationFrames = 0;
        size_t ownerFrames = 0;
        size_t switches = 0;  // changes from one link's data frame to the other's, in time order
    };
    // The laptop's frames in the capture: its station's all on `stationMhz`, its group owner's all on
    // `ownerMhz`.
    static LinksOnAir ReadLinks(const std::string& pcap, const MacAddress& station, const MacAddress& goBssid,
                                const std::string& stationMhz, const std::string& ownerMhz)
    {
        const auto text = [](const MacAddress& m) { return sim::air::MacText(sim::air::MacAt(m.data())); };
        const std::vector<std::string> lines = qzl_test::Tshark(
            "-r " + pcap + " -Y \"wlan.ta == " + text(station) + " || wlan.ta == " + text(goBssid) +
            "\" -T fields -e wlan.ta -e radiotap.channel.freq -e wlan.fc.type");
        LinksOnAir out;
        int last = -1;
        for (const std::string& line : lines) {
            const std::vector<std::string> f = qzl_test::TsharkFields(line);
            if (f.size() < 3) {
                ADD_FAILURE() << line;
                continue;
            }
            const bool fromStation = f[0] == text(station);
            EXPECT_EQ(f[1], fromStation ? stationMhz : ownerMhz) << line;
            (fromStation ? out.stationFrames : out.ownerFrames) += 1;
            if (f[2] == "2") {
                const int link = fromStation ? 0 : 1;
                out.switches += last >= 0 && link != last ? 1 : 0;
                last = link;
            }
        }
        return out;
    }

    // `ms` of the stand-in's clock pass while every OS polls.
    void Pass(int64_t ms) { (void)round_.WaitUntil([] { return false; }, 600000, kshim::host::ClockNow() + ms * 10000); }

    // A scan of the office's channel that device `who`'s OS asks for from its station port (with this
    // trigger), waited for: it ends with success either way; true when it reached the device's firmware.
    bool ScanReachedTheFirmware(size_t who, uint32_t trigger)
    {
        twodev::Node& n = nodes_[who];
        const size_t before = n.fw->Ram().Scan().Record().scans.size();
        kshim::host::ScanParameters scan;
        scan.scanTrigger = trigger;
        scan.bands = {{kshim::host::kWdiBand5G, {36}}};
        EXPECT_EQ(n.wifi->StartScan(scan), STATUS_SUCCESS);
        EXPECT_TRUE(round_.WaitUntil([&] { return !n.wifi->ScanRunning(); }, 20000));
        EXPECT_EQ(n.wifi->LastScanStatus(), STATUS_SUCCESS);
        return n.fw->Ram().Scan().Record().scans.size() != before;
    }

    // The phone joins the laptop's group on channel 6, then its station joins the office on channel 1,
    // which echoes the station's frames.
    void PhoneJoinsGroupThenOffice();

    kshim::host::P2pGroupSettings group_;
};

TEST_P(Concurrency, StationOnChannel36AndGroupOwnerOnChannel6CarryFramesAtOnce)
{
    const auto [laptopChip, phoneChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartBoth(twodev::kOfficeWorld));
    sim::air::AccessPoint* office = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x36, 0x01});
    ASSERT_NE(office, nullptr);
    office->SetEchoData(true);
    const std::string pcap = ::testing::TempDir() + "concurrency-" + std::to_string(laptopChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    twodev::Node& laptop = nodes_[0];

    ASSERT_NO_FATAL_FAILURE(ScanOffice(0));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(JoinOffice(0));
    const MacAddress goBssid = Direct(0).Group()->Address();
    const MacAddress station = StationAddress();
    const MacAddress officeBssid = laptop.wifi->Connection().bssid;
    ASSERT_EQ(officeBssid, (MacAddress{0x02, 0x00, 0x00, 0x05, 0x36, 0x01}));

    ExpectQuotaTexts(laptop);

    // Both links at once: the laptop's frames to the office come back from it (its echo), and the
    // laptop's group owner and the phone send each other frames.
    constexpr uint32_t kFrames = 500;
    ASSERT_NO_FATAL_FAILURE(BothLinksCarry(kFrames, station));

    // The air: the laptop's station frames all on channel 36 (5180 MHz), its group owner's all on
    // channel 6 (2437 MHz), and its data frames of the two links interleaved in time.
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const LinksOnAir air = ReadLinks(pcap, station, goBssid, "5180", "2437");
    EXPECT_GE(air.stationFrames, kFrames);
    EXPECT_GE(air.ownerFrames, kFrames);
    EXPECT_GE(air.switches, 10u) << "the two links' data frames follow each other on the air";
}

// The office on channel 1 and the group on channel 6, both in 2.4 GHz: no dual-band concurrency, and the
// laptop's chip shares its time between the two channels by the quotas its driver gave (the group owner's
// 120 ms, then the station's 120 ms, the owner away for the station's share and its 5 ms margin before
// it). The owner's beacons announce that absence; the phone holds its frames for the owner until the
// owner is back; the laptop's frames go out on each link's own channel in that link's share. A few
// hundred frames on each flow all arrive.
const char kOffice24World[] =
    "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:01:01\"\nband = \"2.4\"\nchannel = 1\n"
    "security = \"wpa2-psk\"\npassphrase = \"office secret\"\n";
const MacAddress kOffice24Bssid{0x02, 0x00, 0x00, 0x05, 0x01, 0x01};
constexpr int64_t kSharedCycleUs = 240000;  // the owner's 120 ms and the station's 120 ms
constexpr int64_t kOwnerAwayUs = 125000;    // the station's share and the 5 ms margin before it

TEST_P(Concurrency, StationAndGroupOwnerOnTwoChannelsOfOneBandShareTheRadioByTheQuotas)
{
    const auto [laptopChip, phoneChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOffice24World));
    sim::air::AccessPoint* office = world_->FindAccessPoint(sim::air::MacAt(kOffice24Bssid.data()));
    ASSERT_NE(office, nullptr);
    office->SetEchoData(true);
    twodev::Node& laptop = nodes_[0];

    ASSERT_NO_FATAL_FAILURE(ScanOffice(0, 1, kOffice24Bssid));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(JoinOffice(0, kOffice24Bssid));
    const MacAddress goBssid = Direct(0).Group()->Address();
    const MacAddress station = StationAddress();
    ExpectQuotaTexts(laptop);

    // From the quotas on, the owner's beacons announce its absence for the station's share. The capture
    // starts then and the frames with the owner's next beacon.
    const auto announced = [&](int64_t since) {
        const std::vector<sim::fw::SentBeacon> sent = laptop.fw->Ram().Beacons().Sent();
        for (auto b = sent.rbegin(); b != sent.rend() && b->time >= since; ++b) {
            if (sim::air::MacAt(b->frame.data() + 16) == sim::air::MacAt(goBssid.data())) {
                const std::optional<sim::fw::AbsenceWindows> w = sim::fw::AbsencesInBeacon(b->frame, b->time);
                return w && w->duration == kOwnerAwayUs * 10 && w->interval == kSharedCycleUs * 10;
            }
        }
        return false;
    };
    ASSERT_TRUE(round_.WaitUntil([&] { return announced(0); }, 5000)) << "the owner never announced the station's share";
    const std::string pcap = ::testing::TempDir() + "same-band-" + std::to_string(laptopChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const int64_t from = kshim::host::ClockNow();
    // A beacon sent at the very time the capture started may have gone before it: the one that ties the
    // capture's frames to the schedule is sent after.
    ASSERT_TRUE(round_.WaitUntil([&] { return announced(from + 1); }, 5000));
    // Ten frames on each flow every 20 ms: the exchange lasts a few cycles of the sharing.
    constexpr uint32_t kFrames = 300;
    ASSERT_NO_FATAL_FAILURE(BothLinksCarry(kFrames, station, 10, 20));
    const int64_t took = kshim::host::ClockNow() - from;
    world_->StopCapture();
    RecordProperty("simulated_ms", static_cast<int>(took / 10000));
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }

    // The air: each link's frames on its own channel (2412 and 2437 MHz), the laptop's data frames of the
    // two links in turns.
    const LinksOnAir links = ReadLinks(pcap, station, goBssid, "2412", "2437");
    EXPECT_GE(links.stationFrames, kFrames);
    EXPECT_GE(links.ownerFrames, kFrames);
    EXPECT_GE(took, 2 * kSharedCycleUs * 10) << "the exchange did not span two cycles";
    // At least one turn from one link to the other in every cycle the exchange spanned (the shares' frames
    // themselves are checked against the announced absences below).
    EXPECT_GE(links.switches, static_cast<size_t>(took / (kSharedCycleUs * 10))) << "in " << took / 10000 << " ms";
    // Every beacon of the owner carries the absence; the owner sends nothing inside it, the phone nothing
    // to the owner (what it had waited for the owner's return), and the station only inside it, past its
    // margin (the radio on the station's channel).
    twodev::AbsenceNotice notice{kOwnerAwayUs, kSharedCycleUs, sim::air::MacText(sim::air::MacAt(station.data())), 5000};
    const twodev::AbsencesOnAir air =
        twodev::ReadAbsences(pcap, sim::air::MacText(sim::air::MacAt(goBssid.data())),
                             sim::air::MacText(sim::air::MacAt(Direct(1).ClientAddress().data())), notice);
    EXPECT_GE(air.beacons, 1u);
    EXPECT_GE(air.clientFrames, kFrames);
    EXPECT_EQ(air.clientInside, 0u) << "of " << air.clientFrames << " frames of the phone to the owner, at" << air.insideAt;
    EXPECT_GT(air.clientAtAbsenceEnd, 0u) << "no frame of the phone waited for the owner";
    EXPECT_EQ(air.ownerInside, 0u);
    EXPECT_GE(air.stationFrames, kFrames);
    EXPECT_EQ(air.stationOutside, 0u) << "of " << air.stationFrames << " frames of the station, at" << air.outsideAt;
}

// While the laptop's station is linked and its group owner serves the phone, a background scan the
// laptop's OS asks for ends at once with success and reaches neither the firmware nor the air, unless
// the OS read or flushed its BSS list within the last second; once the phone has left (the owner tells
// the OS its client is gone), it runs again.
TEST_P(Concurrency, ABackgroundScanWaitsWhileTheGroupOwnerServesAClientBesideTheStation)
{
    // The driver loads with its system event log on: the log's record of the group owner's clients
    // keeps their count.
    ReloadWithSystemEventLog();
    ASSERT_NO_FATAL_FAILURE(StartBoth(twodev::kOfficeWorld));
    twodev::Node& laptop = nodes_[0];
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    // The laptop answered the phone's negotiation: its device port counts as forming a group, which
    // holds every scan, until that exchange times out (300 ticks of 100 ms).
    Pass(30500);
    ASSERT_NO_FATAL_FAILURE(ScanOffice(0));
    ASSERT_NO_FATAL_FAILURE(JoinOffice(0));
    kshim::host::SoftApService& owner = *Direct(0).Group();
    const MacAddress client = Direct(1).ClientAddress();
    struct Row {
        const char* state;
        std::function<void()> reach;
        bool runs;
    };
    const Row rows[] = {
        {"the list read more than a second ago", [&] { ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList())); Pass(1100); }, false},
        {"the list read just now", [&] { ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList())); }, true},
        {"the list flushed just now", [&] { Pass(1100); ASSERT_TRUE(NT_SUCCESS(laptop.wifi->FlushBssList())); }, true},
        {"both more than a second ago", [&] { Pass(1100); }, false},
        {"the phone gone",
         [&] {
             EXPECT_EQ(owner.KeyedStations(), 1u) << "the phone was served until now";
             ASSERT_EQ(Direct(1).LeaveGroup(), STATUS_SUCCESS);
             ASSERT_TRUE(round_.WaitUntil([&] {
                 const kshim::host::SoftApStation* s = owner.Find(client);
                 return s != nullptr && s->left.has_value();
             })) << twodev::StepsText(owner.Steps());
             Pass(1100);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        ASSERT_NO_FATAL_FAILURE(row.reach());
        EXPECT_EQ(ScanReachedTheFirmware(0, 2), row.runs);  // a background scan
    }
    EXPECT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected);
    // The owner told the OS that its client is gone.
    const std::vector<kshim::host::PeerCall> calls = kshim::host::PeerCalls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const kshim::host::PeerCall& c) {
        return !c.add && std::equal(c.address.begin(), c.address.end(), client.begin());
    })) << "no removal of the departed client";
}

// The phone a station of the office and a client of the laptop's group at once: while its client's
// handshake with the owner has not given it its key, a scan its OS asks for ends at once with success
// and reaches neither the firmware nor the air; with the key, the same scan runs.
TEST_P(Concurrency, AScanWaitsWhileTheClientBesideTheStationHasNoKeyYet)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(twodev::kOfficeWorld, true));
    ASSERT_NO_FATAL_FAILURE(StartOwnersGroup());
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1));
    ASSERT_NO_FATAL_FAILURE(JoinOffice(1));
    ASSERT_NO_FATAL_FAILURE(PhoneAssociates());
    // The phone's OS sees its client port's association; only its own service runs meanwhile, so the
    // owner's OS goes no further in the handshake.
    kshim::host::WifiService& client = DirectWifi(1);
    ASSERT_TRUE(client.WaitState(kshim::host::ConnectionState::Connected)) << twodev::StepsText(client.Steps());
    ASSERT_FALSE(client.HandshakeComplete());
    EXPECT_FALSE(ScanReachedTheFirmware(1, 1)) << "a scan while the client has no key";

    ASSERT_TRUE(round_.WaitUntil([&] { return client.HandshakeComplete() && Direct(0).Group()->KeyedStations() == 1; }, 20000))
        << twodev::StepsText(client.Steps()) << "owner:\n" << twodev::StepsText(Direct(0).Group()->Steps());
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(ScanReachedTheFirmware(1, 1)) << "a scan once the client has its key";
    EXPECT_EQ(nodes_[1].wifi->Connection().state, kshim::host::ConnectionState::Connected);
    EXPECT_EQ(client.Connection().state, kshim::host::ConnectionState::Connected);
}

// The phone a client of the laptop's group on channel 6 and a station of the office on channel 1: its
// chip shares its time by the quotas its driver gave (the client's 60 ms, then the station's 40 ms). A
// client announces no absence: as each of its shares ends it sends the owner a null frame with the
// power-management bit set, and as the next begins one with the bit clear. The owner holds its frames for
// the dozing client and sends them when it is back. A few hundred frames on each flow all arrive.
constexpr int64_t kClientCycleUs = 100000;  // the client's 60 ms and the station's 40 ms

struct PowerSaveOnAir {
    size_t dozes = 0;              // the client's null frames to the owner with the bit set
    size_t wakes = 0;              // and clear
    size_t outOfTurn = 0;          // a null frame that repeats the state of the one before
    size_t offSchedule = 0;        // a doze not 58 ms after the wake before it, or a wake not 42 ms after the doze
    size_t nullsElsewhere = 0;     // a null frame of the client off the group's channel
    size_t ownerWhileAway = 0;     // the owner's frames to the client between a doze and the next wake
    size_t ownerAtReturn = 0;      // the owner's frames to the client within 1 ms after a wake
    size_t ownerToClient = 0;
    size_t clientWhileAway = 0;    // the client's frames to the owner while it dozes
    size_t stationFrames = 0;      // the phone's station's frames
    size_t stationWhilePresent = 0;  // of them, while the client is with its group (since its first null frame)
    std::string at;                // where the faults were (ms into the capture), for a failure's message
};

// The capture in time order: the phone's null frames to the owner give the client's state; the owner's
// frames to the client, the client's to the owner and the phone's station's are checked against it.
PowerSaveOnAir ReadPowerSave(const std::string& pcap, const std::string& owner, const std::string& client,
                             const std::string& station)
{
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.ta == " + client + " || (wlan.ta == " + owner + " && wlan.ra == " + client +
        ") || wlan.ta == " + station + "\" -T fields -E occurrence=f -e frame.time_epoch -e wlan.ta -e wlan.ra"
        " -e wlan.fc.type_subtype -e wlan.fc.pwrmgt -e radiotap.channel.freq");
    std::vector<std::pair<int64_t, std::vector<std::string>>> frames;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        if (f.size() != 6) {
            ADD_FAILURE() << line;
            continue;
        }
        frames.emplace_back(twodev::Micros(f[0]), std::move(f));
    }
    std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    PowerSaveOnAir out;
    std::optional<bool> dozing;
    int64_t lastWake = -1;
    int64_t lastNull = -1;
    const int64_t first = frames.empty() ? 0 : frames.front().first;
    const auto note = [&](int64_t us, const std::string& what) { out.at += " " + std::to_string((us - first) / 1000) + " ms " + what; };
    for (const auto& [us, f] : frames) {
        const bool null = std::strtol(f[3].c_str(), nullptr, 0) == 0x24;
        if (f[1] == client && null) {
            const bool dozes = f[4] == "1" || f[4] == "True";
            out.outOfTurn += dozing && *dozing == dozes ? 1 : 0;
            // The client dozes 2 ms before its 60 ms end, after the last moment a frame of its share may
            // start, and wakes as the next begins.
            if (dozing && *dozing != dozes && us - lastNull != (dozes ? kClientCycleUs * 58 / 100 : kClientCycleUs * 42 / 100)) {
                ++out.offSchedule;
                note(us, dozes ? "doze" : "wake");
            }
            lastNull = us;
            out.nullsElsewhere += f[5] != "2437" ? 1 : 0;
            ++(dozes ? out.dozes : out.wakes);
            dozing = dozes;
            lastWake = dozes ? lastWake : us;
        } else if (f[1] == owner) {
            ++out.ownerToClient;
            if (dozing.value_or(false)) {
                ++out.ownerWhileAway;
                note(us, "owner");
            }
            out.ownerAtReturn += dozing == false && lastWake >= 0 && us - lastWake < 1000 ? 1 : 0;
        } else if (f[1] == client) {
            if (dozing.value_or(false)) {
                ++out.clientWhileAway;
                note(us, "client");
            }
        } else {
            ++out.stationFrames;
            EXPECT_EQ(f[5], "2412") << "the phone's station off its channel";
            if (dozing == false) {
                ++out.stationWhilePresent;
                note(us, "station");
            }
        }
    }
    return out;
}

void Concurrency::PhoneJoinsGroupThenOffice()
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOffice24World, true));
    sim::air::AccessPoint* office = world_->FindAccessPoint(sim::air::MacAt(kOffice24Bssid.data()));
    ASSERT_NE(office, nullptr);
    office->SetEchoData(true);
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1, 1, kOffice24Bssid));
    ASSERT_NO_FATAL_FAILURE(JoinOffice(1, kOffice24Bssid));
}

TEST_P(Concurrency, AClientAndAStationOnTwoChannelsOfOneBandShareTheRadioAndTheOwnerHoldsFramesWhileTheClientDozes)
{
    const auto [laptopChip, phoneChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(PhoneJoinsGroupThenOffice());
    twodev::Node& phone = nodes_[1];
    const MacAddress goBssid = Direct(0).Group()->Address();
    const MacAddress client = Direct(1).ClientAddress();
    const MacAddress station = StationAddress(1);
    // The phone's driver gave its chip the client's quota, then the station's, as chip-configuration texts.
    const std::vector<std::string> texts = ConfigTexts(phone);
    const std::vector<std::string> quotas = {"MccP2pGcQuotaTimeInUs 60000", "MccStaQuotaTimeInUs 40000"};
    EXPECT_NE(std::search(texts.begin(), texts.end(), quotas.begin(), quotas.end()), texts.end())
        << "quota texts the firmware received: " << ::testing::PrintToString(texts);

    // From the quotas on, the phone's chip dozes at the end of each of the client's shares. The capture
    // starts then.
    const auto dozed = [&] {
        for (const auto& p : phone.fw->Ram().Scan().Record().powerSave) {
            if (p.dozing) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(round_.WaitUntil(dozed, 5000)) << "the client never dozed";
    const std::string pcap = ::testing::TempDir() + "client-same-band-" + std::to_string(laptopChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const int64_t from = kshim::host::ClockNow();
    constexpr uint32_t kFrames = 300;
    ASSERT_NO_FATAL_FAILURE(BothLinksCarry(kFrames, station, 10, 20, 1));
    const int64_t took = kshim::host::ClockNow() - from;
    world_->StopCapture();
    RecordProperty("simulated_ms", static_cast<int>(took / 10000));
    EXPECT_GE(took, 2 * kClientCycleUs * 10) << "the exchange did not span two cycles";
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }

    // The air: the phone's null frames to the owner on the group's channel, dozing and waking in turn, one
    // of each every cycle; nothing of the owner to the client, nor of the client to the owner, while it
    // dozes; the phone's station frames only then, on the office's channel; and frames the owner held
    // go as the client is back.
    const auto text = [](const MacAddress& m) { return sim::air::MacText(sim::air::MacAt(m.data())); };
    const PowerSaveOnAir air = ReadPowerSave(pcap, text(goBssid), text(client), text(station));
    const size_t cycles = static_cast<size_t>(took / (kClientCycleUs * 10));
    EXPECT_GE(air.dozes + 1, cycles) << "in " << took / 10000 << " ms";
    EXPECT_GE(air.wakes + 1, cycles);
    EXPECT_EQ(air.outOfTurn, 0u);
    EXPECT_EQ(air.offSchedule, 0u) << air.at;
    EXPECT_EQ(air.nullsElsewhere, 0u);
    EXPECT_GE(air.ownerToClient, kFrames);
    EXPECT_EQ(air.ownerWhileAway, 0u) << air.at;
    EXPECT_GT(air.ownerAtReturn, 0u) << "no frame of the owner waited for the client";
    EXPECT_EQ(air.clientWhileAway, 0u) << air.at;
    EXPECT_GE(air.stationFrames, kFrames);
    EXPECT_EQ(air.stationWhilePresent, 0u) << air.at;

    // The phone's station leaves the office: the radio stays with the group, whichever channel the
    // station's join had granted last, and the owner holds nothing for a turn that does not come: 100
    // frames each way between the owner and the client all arrive.
    ASSERT_EQ(phone.wifi->Disconnect(), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->TaskRunning() == 0; }, 20000));
    kshim::host::SoftApService& owner = *Direct(0).Group();
    constexpr uint32_t kAfter = 100;
    const auto up = NumberedFrames(0x01, goBssid, client, goBssid, 0x72, kAfter);
    const auto down = NumberedFrames(0x02, client, goBssid, goBssid, 0x73, kAfter);
    TrafficTally atOwner(kAfter);
    TrafficTally atPhone(kAfter);
    size_t sentUp = 0;
    size_t sentDown = 0;
    const auto next = [](const std::vector<std::vector<uint8_t>>& all, size_t from) {
        return std::vector<std::vector<uint8_t>>(all.begin() + static_cast<long>(from),
                                                 all.begin() + static_cast<long>(std::min<size_t>(all.size(), from + 10)));
    };
    for (int round = 0; round < 100 && (atOwner.distinct < kAfter || atPhone.distinct < kAfter); ++round) {
        sentUp += sentUp < kAfter ? DirectWifi(1).SendData(next(up, sentUp)) : 0;
        sentDown += sentDown < kAfter ? owner.SendData(client, next(down, sentDown)) : 0;
        (void)round_.WaitUntil([] { return false; }, 5000, kshim::host::ClockNow() + 20 * 10000);
        atOwner.Take(owner.TakeReceivedData(), 0x72);
        atPhone.Take(DirectWifi(1).TakeReceivedData(), 0x73);
    }
    EXPECT_EQ(atOwner.distinct, kAfter) << "the phone's frames at the owner after its station left: sent " << sentUp;
    EXPECT_EQ(atPhone.distinct, kAfter) << "the owner's frames at the phone after its station left: sent " << sentDown;
}

// The owner's OS stops its group while the client dozes (the phone's station has its share): the
// frames the owner's OS had just posted to the client, which the owner keeps for it until it wakes,
// all come back to the OS with the stop; none is kept and none reaches the phone.
TEST_P(Concurrency, TheOwnersStopHandsBackTheFramesItKeptForADozingClient)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOffice24World, true));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1, 1, kOffice24Bssid));
    ASSERT_NO_FATAL_FAILURE(JoinOffice(1, kOffice24Bssid));
    twodev::Node& phone = nodes_[1];
    kshim::host::SoftApService& owner = *Direct(0).Group();
    const MacAddress goBssid = owner.Address();
    const MacAddress client = Direct(1).ClientAddress();
    // The client's last null frame to the owner: its time and whether it dozes.
    const auto lastNull = [&]() -> std::optional<sim::fw::ScanEngineRecord::PowerSave> {
        const std::vector<sim::fw::ScanEngineRecord::PowerSave> saves = phone.fw->Ram().Scan().Record().powerSave;
        return saves.empty() ? std::nullopt : std::optional(saves.back());
    };

    // 2 ms into one of the client's 40 ms dozes: its null frame with the power-management bit set has
    // reached the owner.
    ASSERT_TRUE(round_.WaitUntil([&] {
        const auto n = lastNull();
        return n && n->dozing && kshim::host::ClockNow() - n->at >= 2 * 10000;
    }, 10000)) << "the client never dozed";
    const int64_t dozed = lastNull()->at;
    constexpr uint32_t kFrames = 24;
    ASSERT_EQ(owner.SendData(client, NumberedFrames(0x02, client, goBssid, goBssid, 0x74, kFrames)), kFrames);
    ASSERT_EQ(owner.TxOutstanding(), kFrames) << "a frame for the dozing client came back before the stop";

    ASSERT_EQ(Direct(0).StopGroup(), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
    ASSERT_EQ(lastNull()->at, dozed) << "the client woke before the stop ended";
    EXPECT_EQ(owner.TxOutstanding(), 0u) << "frames the owner kept after its group stopped";
    (void)round_.WaitUntil([] { return false; }, 5000, kshim::host::ClockNow() + 100 * 10000);
    TrafficTally atPhone(kFrames);
    atPhone.Take(DirectWifi(1).TakeReceivedData(), 0x74);
    EXPECT_EQ(atPhone.distinct, 0u) << "frames of a stopped group reached the client";
}

// The owner's OS sends broadcast frames (an ARP request, an mDNS query) while its client dozes (the
// phone's station has its share, the phone's radio is on the office's channel): the owner holds them
// and sends them as the client is back, so the phone's OS gets every one, once; on the air none of
// them goes while the client dozes.
TEST_P(Concurrency, TheOwnersGroupFramesWaitUntilItsDozingClientIsBack)
{
    const auto [laptopChip, phoneChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOffice24World, true));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1, 1, kOffice24Bssid));
    ASSERT_NO_FATAL_FAILURE(JoinOffice(1, kOffice24Bssid));
    twodev::Node& phone = nodes_[1];
    kshim::host::SoftApService& owner = *Direct(0).Group();
    const MacAddress goBssid = owner.Address();
    const MacAddress client = Direct(1).ClientAddress();
    const MacAddress everyone{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto lastNull = [&]() -> std::optional<sim::fw::ScanEngineRecord::PowerSave> {
        const std::vector<sim::fw::ScanEngineRecord::PowerSave> saves = phone.fw->Ram().Scan().Record().powerSave;
        return saves.empty() ? std::nullopt : std::optional(saves.back());
    };
    const std::string pcap = ::testing::TempDir() + "group-held-" + std::to_string(laptopChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    // 2 ms into one of the client's 40 ms dozes.
    ASSERT_TRUE(round_.WaitUntil([&] {
        const auto n = lastNull();
        return n && n->dozing && kshim::host::ClockNow() - n->at >= 2 * 10000;
    }, 10000)) << "the client never dozed";
    constexpr uint32_t kFrames = 8;
    ASSERT_EQ(owner.SendData(everyone, NumberedFrames(0x02, everyone, goBssid, goBssid, 0x75, kFrames)), kFrames);
    TrafficTally atPhone(kFrames);
    for (int round = 0; round < 30 && atPhone.distinct < kFrames; ++round) {
        Pass(10);
        atPhone.Take(DirectWifi(1).TakeReceivedData(), 0x75);
    }
    world_->StopCapture();
    EXPECT_EQ(atPhone.distinct, kFrames) << "broadcast frames the dozing client missed";
    EXPECT_EQ(atPhone.duplicates, 0u);
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The air in time order: the client's null frames to the owner give its state, against which the
    // owner's broadcast data frames are read.
    const auto text = [](const MacAddress& m) { return sim::air::MacText(sim::air::MacAt(m.data())); };
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"(wlan.ta == " + text(client) + " && wlan.fc.type_subtype == 0x24) || (wlan.ta == " +
        text(goBssid) + " && wlan.ra == ff:ff:ff:ff:ff:ff && wlan.fc.type == 2)\" -T fields -E occurrence=f"
        " -e frame.time_epoch -e wlan.ta -e wlan.fc.pwrmgt");
    std::vector<std::pair<int64_t, std::vector<std::string>>> frames;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), 3u) << line;
        frames.emplace_back(twodev::Micros(f[0]), std::move(f));
    }
    std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool dozing = false;
    size_t groupFrames = 0;
    size_t whileDozing = 0;
    for (const auto& [us, f] : frames) {
        if (f[1] == text(client)) {
            dozing = f[2] == "1" || f[2] == "True";
        } else {
            ++groupFrames;
            whileDozing += dozing ? 1 : 0;
        }
    }
    EXPECT_EQ(groupFrames, kFrames);
    EXPECT_EQ(whileDozing, 0u) << "broadcast frames on the air while the client dozes";
}

// The office starts the phone's 4-way handshake 30 ms after it answered the association, while the
// phone's radio is in the group's share: the phone's station told the office as the sharing started that
// it dozes, so message 1 waits at the office and goes as the station's share starts, after the null frame
// that says it is awake; the handshake ends then, without the office's retry a second later (which
// would fall in the group's share too).
TEST_P(Concurrency, TheStationsHandshakeStartedWhileTheRadioIsWithTheGroupEndsInTheStationsShare)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(kOffice24World, true));
    sim::air::AccessPoint* office = world_->FindAccessPoint(sim::air::MacAt(kOffice24Bssid.data()));
    ASSERT_NE(office, nullptr);
    office->DelayHandshake(30);
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1, 1, kOffice24Bssid));
    const size_t sentBefore = office->GetRecord().sent.size();
    ASSERT_NO_FATAL_FAILURE(JoinOffice(1, kOffice24Bssid));
    const sim::air::Mac station = sim::air::MacAt(StationAddress(1).data());

    // The office's frames to the station: the association response, then EAPOL (data) frames.
    const sim::air::AccessPoint::Record r = office->GetRecord();
    int64_t answered = -1;
    std::vector<int64_t> eapol;
    for (size_t i = sentBefore; i < r.sent.size(); ++i) {
        const sim::air::AccessPoint::Sent& f = r.sent[i];
        if (f.frame.size() < 10 || sim::air::MacAt(f.frame.data() + 4) != station) {
            continue;
        }
        const uint16_t fc = sim::air::Le16(f.frame.data());
        if (fc == sim::air::kFcAssocResp) {
            answered = f.time;
        } else if ((fc & 0x000C) == 0x0008) {
            eapol.push_back(f.time);
        }
    }
    ASSERT_GE(answered, 0);
    ASSERT_EQ(eapol.size(), 2u) << "messages 1 and 3, none again";
    EXPECT_GE(r.heldForDozing, 1u);
    // Message 1 went as the station woke, 0.3 ms to 1.2 ms after its null frame with the bit clear, at
    // least 30 ms after the association response.
    const std::vector<sim::fw::ScanEngineRecord::PowerSave> saves = nodes_[1].fw->Ram().Scan().Record().stationPowerSave;
    ASSERT_FALSE(saves.empty());
    EXPECT_TRUE(saves.front().dozing) << "the station dozes first, as the sharing starts";
    std::optional<sim::fw::ScanEngineRecord::PowerSave> before;
    for (const auto& p : saves) {
        if (p.at <= eapol[0]) {
            before = p;
        }
    }
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->dozing) << "message 1 went to a dozing station";
    EXPECT_GE(eapol[0] - before->at, 3000);
    EXPECT_LE(eapol[0] - before->at, 12000);
    EXPECT_GE(eapol[0] - answered, 30 * 10000);
    EXPECT_LT(eapol[1] - answered, 1000 * 10000) << "message 3 came before any retry was due";
}

// The office on channel 1 of WPA2-PSK with protected management frames.
const char kProtectedOffice24World[] =
    "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:01:01\"\nband = \"2.4\"\nchannel = 1\n"
    "security = \"wpa2-psk\"\npassphrase = \"office secret\"\npmf = \"required\"\n";

// The phone a station of the office (channel 1), linked under WPA2 with protected management frames, when
// its client port joins the laptop's group and leaves it again beside the station: the client's
// association, keys and link down are the client's own. The station's data goes on protected all along:
// the office drops none of its frames as unprotected.
TEST_P(Concurrency, AClientJoiningAndLeavingBesideAProtectedStationLeavesTheStationsProtection)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(kProtectedOffice24World, true));
    sim::air::AccessPoint* office = world_->FindAccessPoint(sim::air::MacAt(kOffice24Bssid.data()));
    ASSERT_NE(office, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartOwnersGroup());
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1, 1, kOffice24Bssid));
    twodev::Node& phone = nodes_[1];
    kshim::host::ConnectParameters c;
    c.ssid = {'O', 'f', 'f', 'i', 'c', 'e'};
    c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.mfpEnabled = true;
    c.passphrase = "office secret";
    ASSERT_EQ(phone.wifi->Connect(c), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->TaskRunning() == 0; }, 30000)) << twodev::StepsText(phone.wifi->Steps());
    ASSERT_EQ(phone.wifi->Connection().state, kshim::host::ConnectionState::Connected);
    ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->HandshakeComplete(); }, 20000));
    ASSERT_TRUE(round_.WaitUntil([&] {
        for (const auto& k : phone.wifi->InstalledKeys()) {
            if (!k.pairwise && k.keyId == 4 && k.status == STATUS_SUCCESS) {
                return true;
            }
        }
        return false;
    }, 20000)) << "the station's integrity group key";
    const MacAddress station = StationAddress(1);
    uint8_t tag = 0x60;
    // The station's frames to the office: all reach it, protected (it drops none as unprotected).
    auto stationCarries = [&](const char* when) {
        SCOPED_TRACE(when);
        constexpr uint32_t kCount = 8;
        const uint64_t dropped = office->RsnCounters().dataDropped;
        const uint64_t taken = office->GetRecord().dataFrames;
        const auto frames = NumberedFrames(0x01, kOffice24Bssid, station, kOffice24Bssid, ++tag, kCount);
        ASSERT_EQ(phone.wifi->SendData(frames), frames.size());
        EXPECT_TRUE(round_.WaitUntil([&] { return office->GetRecord().dataFrames >= taken + kCount; }, 20000))
            << "the station's frames at the office";
        EXPECT_EQ(office->RsnCounters().dataDropped, dropped) << "station frames the office dropped as unprotected";
    };
    ASSERT_NO_FATAL_FAILURE(stationCarries("the station alone"));

    // The client joins the group beside the station, and gets its key.
    ASSERT_NO_FATAL_FAILURE(PhoneAssociates());
    kshim::host::SoftApService& owner = *Direct(0).Group();
    kshim::host::WifiService& client = DirectWifi(1);
    ASSERT_TRUE(round_.WaitUntil([&] { return client.HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
        << twodev::StepsText(client.Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    ASSERT_NO_FATAL_FAILURE(stationCarries("the client joined beside it"));

    // The client leaves the group.
    const MacAddress clientAddress = Direct(1).ClientAddress();
    ASSERT_EQ(Direct(1).LeaveGroup(), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] {
        const kshim::host::SoftApStation* s = owner.Find(clientAddress);
        return s != nullptr && s->left.has_value();
    })) << twodev::StepsText(owner.Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return client.Connection().state == kshim::host::ConnectionState::Disconnected; }, 20000));
    ASSERT_NO_FATAL_FAILURE(stationCarries("the client left"));
}

// The owner's OS gives its client frames as fast as the owner's chip takes them while the client
// shares its radio with its station: the air is busy with them as the client's share ends, so the
// client's doze goes late, and the client stays on the group's channel until it has gone. Every
// frame of the owner reaches the client's OS.
TEST_P(Concurrency, EveryFrameOfABusyOwnerReachesAClientThatSharesItsRadio)
{
    ASSERT_NO_FATAL_FAILURE(PhoneJoinsGroupThenOffice());
    twodev::Node& phone = nodes_[1];
    ASSERT_TRUE(round_.WaitUntil(
        [&] {
            const auto saves = phone.fw->Ram().Scan().Record().powerSave;
            return std::any_of(saves.begin(), saves.end(), [](const auto& p) { return p.dozing; });
        },
        5000))
        << "the client never dozed";
    const uint64_t held = nodes_[0].fw->Ram().Scan().Record().heldForDozing;
    // 64 frames on each flow every 2 ms: far more than a cycle of 100 ms carries.
    ASSERT_NO_FATAL_FAILURE(BothLinksCarry(1000, StationAddress(1), 64, 2, 1));
    EXPECT_GT(nodes_[0].fw->Ram().Scan().Record().heldForDozing, held) << "the owner never held a frame for the client";
}

INSTANTIATE_TEST_SUITE_P(Pairs, Concurrency, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace concurrency
