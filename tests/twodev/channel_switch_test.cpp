// The owner of a Wi-Fi Direct group follows its device's station to the station's channel, and the client follows the
// owner. The phone owns the group on the 5 GHz channel its automatic band choice takes, with the laptop as its client;
// the phone's chip is away from its channel on a schedule and tells its driver of each absence and return. The phone's
// station then joins an access point on channel 36: at the chip's next return to the group's channel the owner's
// beacons announce the switch (Channel Switch and Extended Channel Switch Announcements, channel 36, the count going
// down beacon by beacon), the chip moves the group at the count's end and reports it, the owner starts again on channel
// 36 (its channel and BSS information recomputed there); the client's driver reads the announcement and moves
// its port there. Frames go both ways before and after, all arrive; tshark reads the channels, the counts and the new
// channel's HT operation on the air.
#include <algorithm>
#include <cstdio>
#include <string>

#include "p2p_support.h"
#include "support/tshark.h"

namespace channelswitch {
namespace {

using kshim::host::MacAddress;

const char kPassphrase[] = "group secret 42";
// The phone's chip is away 10 ms of every 102.4 ms (its other duties), from 51.2 ms after its group owner's first
// beacon; then the office on channel 36.
const std::string kWorld =
    std::string("[device.absence]\nduration_us = 10000\ninterval_us = 102400\noffset_us = "
    "51200\n") +
    twodev::kOfficeWorld;

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

class ChannelSwitch : public twodev::P2pDevices {
protected:
    // The laptop asks, the phone answers with the higher intent and owns the group (its driver takes a clean 5 GHz
    // channel); the laptop finds it there and joins it with the group's passphrase.
    void FormGroup()
    {
        Direct(0).SetGroupSsid(Bytes("DIRECT-qz-Laptop"));
        Direct(1).SetGroupSsid(Bytes("DIRECT-qz-Phone"));
        ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
        ASSERT_TRUE(Discover(0, Direct(1).DeviceAddress())) << "the laptop's OS never learnt of the phone";
        ASSERT_TRUE(Negotiate(3, false, 12));
        ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
        ASSERT_EQ(Direct(1).Listen(false), STATUS_SUCCESS);
        group_.ssid = Direct(0).Negotiation().groupSsid;
        group_.passphrase = kPassphrase;
        group_.channel = 6;
        ASSERT_EQ(Direct(1).StartGroup(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
        kshim::host::SoftApService &owner = *Direct(1).Group();
        ASSERT_TRUE(round_.WaitUntil([&] { return OwnerChannel() != 0; }, 5000)) << "the owner does not beacon";
        group_.channel = OwnerChannel();
        twodev::Node &laptop = nodes_[0];
        ASSERT_EQ(Direct(0).SeekGroup(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return !laptop.wifi->ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList()));
        ASSERT_NE(laptop.wifi->FindBss(owner.Address()), nullptr) << "the laptop did not find the group";
        ASSERT_EQ(Direct(0).JoinFound(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }, 30000))
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n"
            << twodev::StepsText(owner.Steps());
        ASSERT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected)
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n"
            << twodev::StepsText(owner.Steps());
        ASSERT_TRUE(
            round_.WaitUntil([&] { return laptop.wifi->HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
            << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n"
            << twodev::StepsText(owner.Steps());
    }

    // The phone's station joins the office on channel 36; the chip moves the group there at the count's end and
    // reports the switch done, and the owner's restart gives the chip its BSS information again: the first the chip
    // took after the move. The group's BSS index, the move's time and the restart's time come back.
    // The owner sends `count` numbered frames (tag 0x63) to the laptop while the phone's chip keeps their
    // transmit-done reports back; returns once every frame has reached the laptop, with what the laptop took.
    void SendFramesWhoseReportsTheChipHolds(kshim::host::SoftApService &owner, const MacAddress &client,
                                            uint32_t count, sim::air::TrafficTally *atClient)
    {
        twodev::Node &laptop = nodes_[0];
        nodes_[1].fw->Data().HoldReports(true);
        const MacAddress group = owner.Address();
        const auto held = sim::air::NumberedFrames(0x02, client, group, group, 0x63, count);
        EXPECT_EQ(owner.SendData(client, held), count);
        EXPECT_TRUE(round_.WaitUntil(
            [&] {
                atClient->Take(laptop.wifi->TakeReceivedData(), 0x63);
                return atClient->distinct == count;
            },
            20000))
            << atClient->distinct << " of the owner's frames reached the laptop";
    }

    void JoinOfficeAndAwaitOwnersRestart(uint8_t *bssIndex, int64_t *moved, int64_t *restartAt)
    {
        twodev::Node &phone = nodes_[1];
        ASSERT_NO_FATAL_FAILURE(JoinOffice(1));
        const MP_PORT *ownerPort = nullptr;
        for (const MP_PORT *p : twodev::AdapterOf(phone)->PortList) {
            ownerPort = p != nullptr && p->PortType == WFD_GO ? p : ownerPort;
        }
        ASSERT_NE(ownerPort, nullptr);
        const uint8_t index = ownerPort->BssIndex;
        *bssIndex = index;
        *moved = 0;
        *restartAt = 0;
        const auto restarted = [&] {
            for (const sim::fw::SwitchDone &d : phone.fw->Ram().SwitchesDone()) {
                *moved = d.bssIndex == index && d.to.number == 36 && *moved == 0 ? d.time : *moved;
            }
            const std::optional<sim::fw::BssRecord> bss = phone.fw->Ram().Records().Bss(index);
            for (const int64_t t : bss ? bss->updateTimes : std::vector<int64_t>{}) {
                *restartAt = *moved != 0 && t >= *moved && *restartAt == 0 ? t : *restartAt;
            }
            return *restartAt != 0;
        };
        ASSERT_TRUE(round_.WaitUntil(restarted, 30000)) << "the owner never restarted on channel 36 (its chip moved the "
                                                        << "group at " << *moved << ")";
    }

    // The channel of the phone's latest beacon as group owner (0 before the first).
    uint8_t OwnerChannel()
    {
        uint8_t channel = 0;
        for (const sim::fw::SentBeacon &b : nodes_[1].fw->Ram().Beacons().Sent()) {
            if (sim::fw::HasP2pElement(
                    sim::air::Bytes(b.frame.begin() + std::min<size_t>(36, b.frame.size()), b.frame.end()))) {
                channel = b.channel.number;
            }
        }
        return channel;
    }

    kshim::host::P2pGroupSettings group_;
};

// The width a beacon announces (code 0 = 20, 1 = 40, 2 = 80, 3 = 160 MHz) and its centre channel: VHT
// Operation's width and first centre segment when it names 80 or 160 MHz, else HT Operation's secondary
// channel offset (above: primary + 2, below: primary - 2) when the 40 MHz bit is set, else 20 MHz.
struct Width {
    uint8_t code = 0;
    uint8_t centre = 0;
};

Width AnnouncedWidth(const sim::air::Bytes &beacon)
{
    const uint8_t *elements = beacon.data() + 36;
    const size_t length = beacon.size() - 36;
    Width w;
    const std::optional<sim::air::Element> ht = sim::air::FindElement(elements, length, 61);
    if (!ht || ht->length < 2) {
        return w;
    }
    const uint8_t primary = ht->body[0];
    const uint8_t offset = ht->body[1] & 0x03;
    w.centre = primary;
    if ((ht->body[1] & 0x04) != 0 && (offset == 1 || offset == 3)) {
        w.code = 1;
        w.centre = static_cast<uint8_t>(offset == 1 ? primary + 2 : primary - 2);
    }
    const std::optional<sim::air::Element> vht = sim::air::FindElement(elements, length, 192);
    if (vht && vht->length >= 3 && vht->body[0] != 0) {
        w.code = vht->body[0] == 1 && vht->body[2] == 0 ? 2 : 3;
        w.centre = vht->body[vht->body[0] == 1 && vht->body[2] != 0 ? 2 : 1];
    }
    return w;
}

std::string FrequencyOf(uint8_t channel)
{
    return std::to_string(channel <= 14 ? 2407 + 5 * channel : 5000 + 5 * channel);
}

TEST_P(ChannelSwitch, TheOwnerFollowsItsStationToItsChannelAndTheClientFollowsTheOwner)
{
    // No fixed group-owner channel: the automatic band choice is on, and with it the switch (both devices'
    // configuration).
    SetConfig("WfdGOOperatingChannel", 0);
    ASSERT_NO_FATAL_FAILURE(StartBoth(kWorld));
    const std::string pcap = ::testing::TempDir() + "channel-switch-" + std::to_string(GetParam().first) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    twodev::Node &laptop = nodes_[0];
    twodev::Node &phone = nodes_[1];
    // The phone finds the office before the group forms (the side that answered a negotiation scans no more).
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    kshim::host::SoftApService &owner = *Direct(1).Group();
    const uint8_t before = group_.channel;
    ASSERT_GT(before, 14) << "the owner's channel";
    ASSERT_NE(before, 36);
    const MacAddress client = Direct(0).ClientAddress();
    const std::string ownerText = sim::air::MacText(sim::air::MacAt(owner.Address().data()));
    const std::string clientText = sim::air::MacText(sim::air::MacAt(client.data()));
    ExchangeWithAccessPoint(owner, laptop, client, 0x40, 200);

    // The phone's station joins the office on channel 36; the group follows it there, the client follows the group: its
    // radio and, through its driver's channel request, its port.
    ASSERT_NO_FATAL_FAILURE(JoinOffice(1));
    // From the station's handshake on, both OSes send a frame to the other every 10 ms of the clock, 1.5 s
    // long. (The owner's chip shares its time from the station's link on, so the first presence report,
    // and with it the announcement, comes at once: the group is on channel 36 by then.)
    constexpr uint32_t kPaced = 150;
    const MacAddress group = owner.Address();
    const auto up = sim::air::NumberedFrames(0x01, group, client, group, 0x60, kPaced);
    const auto down = sim::air::NumberedFrames(0x02, client, group, group, 0x61, kPaced);
    sim::air::TrafficTally atOwner(kPaced);
    sim::air::TrafficTally atClient(kPaced);
    const auto take = [&] {
        atOwner.Take(owner.TakeReceivedData(), 0x60);
        atClient.Take(laptop.wifi->TakeReceivedData(), 0x61);
    };
    size_t postedUp = 0;
    size_t postedDown = 0;
    const int64_t pacedFrom = kshim::host::ClockNow();
    int64_t next = pacedFrom;
    for (uint32_t i = 0; i < kPaced; ++i) {
        postedUp += laptop.wifi->SendData({up[i]});
        postedDown += owner.SendData(client, {down[i]});
        next += 10 * 10000;
        (void)round_.WaitUntil([&] {
            take();
            return kshim::host::ClockNow() >= next;
        });
    }
    EXPECT_EQ(postedUp, kPaced) << "frames the client's OS could not post";
    EXPECT_EQ(postedDown, kPaced) << "frames the owner's OS could not post";
    // The last frames may still wait for an absence of the owner, or (the longest) twenty beacon intervals
    // for the owner on its new channel: 3 s of the clock cover both, however slowly the host runs.
    (void)round_.WaitUntil(
        [&] {
            take();
            return atOwner.distinct == kPaced && atClient.distinct == kPaced;
        },
        60000, kshim::host::ClockNow() + 3000 * 10000);
    // Every frame arrives, both ways: the client's radio leaves for channel 36 when the owner's count
    // ends, and its frames to the owner wait there until the owner's first beacon on 36.
    size_t lastUp = 0;
    size_t lastDown = 0;
    for (uint32_t i = kPaced - 50; i < kPaced; ++i) {
        lastUp += atOwner.seen[i] ? 1 : 0;
        lastDown += atClient.seen[i] ? 1 : 0;
    }
    EXPECT_EQ(lastUp, 50u);
    EXPECT_EQ(lastDown, 50u);
    // Where frames went missing: the numbers, what the client's chip held back, what the owner's chip heard.
    const auto missing = [](const sim::air::TrafficTally& tally) {
        std::string numbers;
        for (size_t i = 0; i < tally.seen.size(); ++i) {
            numbers += tally.seen[i] ? "" : " " + std::to_string(i);
        }
        return numbers;
    };
    // When the radios moved, in ms from the first paced frame (frame i is given at i * 10): the client's
    // radio following the owner, the owner's last beacon on its first channel and its first on 36.
    const auto moves = [&] {
        const auto ms = [&](int64_t t) { return std::to_string((t - pacedFrom) / 10000); };
        std::string text = "the client's radio followed at";
        for (const auto& s : laptop.fw->Ram().Scan().Record().switches) {
            text += " " + ms(s.at) + " (to " + std::to_string(s.to.number) + ")";
        }
        int64_t lastBefore = 0;
        int64_t firstAfter = 0;
        for (const sim::fw::SentBeacon& b : phone.fw->Ram().Beacons().Sent()) {
            lastBefore = b.channel.number == before ? b.time : lastBefore;
            firstAfter = b.channel.number == 36 && firstAfter == 0 ? b.time : firstAfter;
        }
        return text + "; the owner's last beacon on " + std::to_string(before) + " at " + ms(lastBefore) +
               ", its first on 36 at " + ms(firstAfter);
    };
    const sim::fw::ScanEngineRecord clientRadio = laptop.fw->Ram().Scan().Record();
    const sim::fw::DataAir::Record ownerAir = phone.fw->DataRadio().GetRecord();
    const sim::fw::FrameCipherRecord ownerCipher = phone.fw->Ram().Cipher().Record();
    EXPECT_EQ(atOwner.distinct, kPaced) << "missing:" << missing(atOwner) << "; the client's chip held "
                                        << clientRadio.heldForAbsence << " frames for an absence and "
                                        << clientRadio.heldForSwitch << " for the switch; the owner's chip heard "
                                        << ownerAir.received << " data frames (" << ownerAir.unknownPeer
                                        << " from an unknown peer, " << ownerAir.dropped << " dropped: "
                                        << ownerCipher.replays << " replays, " << ownerCipher.micFailures
                                        << " MIC failures, " << ownerCipher.noKey << " without a key); "
                                        << moves();
    EXPECT_EQ(atClient.distinct, kPaced) << "missing:" << missing(atClient);
    EXPECT_EQ(atOwner.duplicates + atClient.duplicates, 0u);
    RecordProperty("lost_to_owner", static_cast<int>(kPaced - atOwner.distinct));
    RecordProperty("lost_to_client", static_cast<int>(kPaced - atClient.distinct));
    std::printf("across the switch: %zu of %u frames reached the owner, %zu of %u the client\n", atOwner.distinct,
                kPaced, atClient.distinct, kPaced);
    ASSERT_TRUE(round_.WaitUntil([&] { return OwnerChannel() == 36; }, 20000))
        << "the owner never beaconed on channel 36";
    ASSERT_TRUE(round_.WaitUntil(
        [&] {
            const sim::fw::ScanEngineRecord r = laptop.fw->Ram().Scan().Record();
            return r.home && r.home->number == 36;
        },
        20000))
        << "the client's radio stayed off channel 36";
    EXPECT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected);
    EXPECT_EQ(owner.KeyedStations(), 1u);
    EXPECT_EQ(phone.wifi->Connection().state, kshim::host::ConnectionState::Connected);
    // The owner's restart on channel 36 recomputed its channel (primary 36, band 5 GHz) and gave the
    // firmware its BSS information there.
    const MP_PORT* ownerPort = nullptr;
    for (const MP_PORT* p : twodev::AdapterOf(phone)->PortList) {
        ownerPort = p != nullptr && p->PortType == WFD_GO ? p : ownerPort;
    }
    ASSERT_NE(ownerPort, nullptr);
    EXPECT_EQ(ownerPort->Channel.PrimaryChannel, 36);
    EXPECT_EQ(ownerPort->Channel.Band, 2u);
    const std::optional<sim::fw::BssRecord> bss = phone.fw->Ram().Records().Bss(ownerPort->BssIndex);
    ASSERT_TRUE(bss);
    EXPECT_EQ(bss->primaryChannel, 36);
    EXPECT_TRUE(bss->active);
    // The port's width and centre are those its beacons on channel 36 announce (HT and VHT Operation).
    std::optional<Width> announced;
    for (const sim::fw::SentBeacon &b : phone.fw->Ram().Beacons().Sent()) {
        if (b.channel.number == 36 && b.frame.size() > 36 &&
            sim::fw::HasP2pElement(sim::air::Bytes(b.frame.begin() + 36, b.frame.end()))) {
            announced = AnnouncedWidth(b.frame);
        }
    }
    ASSERT_TRUE(announced) << "no beacon of the owner on channel 36";
    EXPECT_EQ(ownerPort->Channel.Bandwidth, announced->code);
    EXPECT_EQ(ownerPort->Channel.CentreChannel, announced->centre);

    // Frames both ways on the new channel, every one arrives.
    ExchangeWithAccessPoint(owner, laptop, client, 0x50, 200);

    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The owner's beacons: on the first channel, the last ones there announcing channel 36 with the count going down to
    // 1, then on channel 36 without an announcement.
    const std::string from = FrequencyOf(before);
    const std::string to = FrequencyOf(36);
    // One run of tshark reads the capture for the three questions below: the owner's beacons, the group's data
    // frames, and frames malformed or with an expert note of error severity (0x00800000).
    const std::vector<qzl_test::TsharkRow> air = qzl_test::TsharkTable(
        pcap,
        "(wlan.fc.type_subtype == 8 && wlan.ta == " + ownerText + ") || (wlan.fc.type == 2 && ((wlan.ta == " + clientText +
            " && wlan.ra == " + ownerText + ") || (wlan.ta == " + ownerText + " && wlan.ra == " + clientText +
            "))) || _ws.malformed || _ws.expert.severity == error",
        {"frame.number", "wlan.fc.type", "wlan.fc.type_subtype", "wlan.ta", "wlan.ra", "radiotap.channel.freq",
         "wlan.csa.new_channel_number", "wlan.csa.channel_switch.count", "wlan.fixed.extchansw.new.channumber",
         "wlan.extchansw.switchcount", "wlan.ht.info.primarychannel", "_ws.malformed", "_ws.expert.severity",
         "_ws.expert.message"});
    auto between = [](const qzl_test::TsharkRow& row, const std::string& ta, const std::string& ra) {
        return qzl_test::TsharkText(row, "wlan.ta") == ta && (ra.empty() || qzl_test::TsharkText(row, "wlan.ra") == ra);
    };
    std::vector<std::string> lines;
    std::vector<std::string> data;
    std::vector<std::string> malformed;
    for (const qzl_test::TsharkRow& row : air) {
        if (qzl_test::TsharkHas(row, "wlan.fc.type_subtype", 8) && between(row, ownerText, "")) {
            lines.push_back(qzl_test::TsharkLine(
                row, {"radiotap.channel.freq", "wlan.csa.new_channel_number", "wlan.csa.channel_switch.count",
                      "wlan.fixed.extchansw.new.channumber", "wlan.extchansw.switchcount", "wlan.ht.info.primarychannel"}));
        }
        if (qzl_test::TsharkHas(row, "wlan.fc.type", 2) && (between(row, clientText, ownerText) || between(row, ownerText, clientText))) {
            data.push_back(qzl_test::TsharkLine(row, {"radiotap.channel.freq"}));
        }
        if (!qzl_test::TsharkText(row, "_ws.malformed").empty() || qzl_test::TsharkHas(row, "_ws.expert.severity", 0x00800000)) {
            malformed.push_back(qzl_test::TsharkLine(row, {"frame.number", "wlan.fc.type_subtype", "wlan.ta", "_ws.expert.message"}));
        }
    }
    std::vector<std::string> counts;
    size_t firstAfter = lines.size();
    bool namingNew = false;  // a beacon on channel 36 named it in its HT Operation
    size_t staleOnNew = 0;   // beacons on channel 36 before that
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> f = qzl_test::TsharkFields(lines[i]);
        f.resize(6);
        if (f[0] == to) {
            firstAfter = std::min(firstAfter, i);
            EXPECT_EQ(f[1] + f[3], "") << "an announcement after the switch: " << lines[i];
            // The beacon names the new channel in its HT Operation (5 GHz beacons carry no DS Parameter Set).
            // The chip beacons on the new channel as its count ends and the owner's template follows at the
            // switch-done report: at most the first beacon there still carries the old template; from the
            // first naming 36 on, every one does.
            if (f[5] == "36") {
                namingNew = true;
            } else {
                EXPECT_FALSE(namingNew) << "a beacon on channel 36 naming another after one naming it: " << lines[i];
                ++staleOnNew;
            }
            continue;
        }
        EXPECT_EQ(f[0], from) << lines[i];
        EXPECT_LT(i, firstAfter) << "a beacon on the old channel after the switch";
        if (!f[3].empty()) {
            EXPECT_EQ(std::stoul(f[3], nullptr, 0), 36u) << lines[i];
            EXPECT_EQ(f[1], "36") << lines[i];
            EXPECT_EQ(f[2], std::to_string(std::stoul(f[4], nullptr, 0))) << lines[i];
            counts.push_back(f[2]);
        }
    }
    ASSERT_LT(firstAfter, lines.size());
    EXPECT_TRUE(namingNew) << "no beacon on channel 36 names it";
    EXPECT_LE(staleOnNew, 1u) << "beacons on channel 36 with the old channel's HT Operation";
    EXPECT_EQ(counts, (std::vector<std::string>{"3", "2", "1"})) << "the announcement's counts on the air";

    // The client's frames to the owner and the owner's to the client: on the old channel before the switch, on channel
    // 36 after it, none lost (every frame of both exchanges arrived).
    size_t onOld = 0;
    size_t onNew = 0;
    for (const std::string &line : data) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        onOld += !f.empty() && f[0] == from ? 1 : 0;
        onNew += !f.empty() && f[0] == to ? 1 : 0;
    }
    EXPECT_GE(onOld, 400u);
    EXPECT_GE(onNew, 400u + 50u);
    EXPECT_EQ(onOld + onNew, data.size()) << "data frames of the group on another channel";
    EXPECT_TRUE(malformed.empty()) << malformed.size() << " malformed frames, the first " << malformed.front();
}

// Frames the owner handed to its chip and whose transmit-done reports have not come hold its restart on the new
// channel for one drain period of 100 ms: the phone's chip sends the owner's frames to the laptop but keeps their
// reports back from before the station's join until the owner has restarted on channel 36. The owner's restart
// gives its chip the BSS information on channel 36 at least 100 ms after the chip moved the group there (its first
// beacon on 36, as it reports the switch done); nothing is lost: every held frame reached the laptop, their reports
// come afterwards, and frames go both ways on the new channel.
TEST_P(ChannelSwitch, TheOwnerWaitsOneDrainPeriodForItsFramesInFlightBeforeItRestartsOnTheNewChannel)
{
    SetConfig("WfdGOOperatingChannel", 0);
    ASSERT_NO_FATAL_FAILURE(StartBoth(kWorld));
    twodev::Node &laptop = nodes_[0];
    twodev::Node &phone = nodes_[1];
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    kshim::host::SoftApService &owner = *Direct(1).Group();
    const uint8_t before = group_.channel;
    ASSERT_NE(before, 36);
    const MacAddress client = Direct(0).ClientAddress();

    // The owner's frames go out; their reports wait in the phone's chip.
    constexpr uint32_t kHeld = 20;
    const uint64_t reportsBefore = phone.fw->Data().ReportsWritten();
    sim::air::TrafficTally atClient(kHeld);
    ASSERT_NO_FATAL_FAILURE(SendFramesWhoseReportsTheChipHolds(owner, client, kHeld, &atClient));

    uint8_t bssIndex = 0;
    int64_t moved = 0;
    int64_t restartAt = 0;
    ASSERT_NO_FATAL_FAILURE(JoinOfficeAndAwaitOwnersRestart(&bssIndex, &moved, &restartAt));
    EXPECT_GE(restartAt - moved, 100 * 10000) << "the owner restarted " << (restartAt - moved) / 10000
                                              << " ms after its chip moved the group, with frames in flight";
    ASSERT_TRUE(round_.WaitUntil([&] { return phone.fw->Ram().Records().Bss(bssIndex)->primaryChannel == 36; }, 20000));
    // Nothing reported yet of the held frames; the reports come now, and frames go both ways on channel 36.
    EXPECT_EQ(phone.fw->Data().ReportsWritten(), reportsBefore);
    phone.fw->Data().HoldReports(false);
    EXPECT_GT(phone.fw->Data().ReportsWritten(), reportsBefore);
    EXPECT_EQ(atClient.duplicates, 0u);
    ExchangeWithAccessPoint(owner, laptop, client, 0x50, 100);
    EXPECT_EQ(owner.KeyedStations(), 1u);
}

// The same owner with the same 20 frames whose reports its chip keeps back, but the owner gave up on them first: its
// chip is of the second generation, whose driver takes a frame that waited 30 s ("AgeoutMsduReport") off its wait at
// the first report after the 30 s sweep period ("Ageoutreport2") and hands it back to the OS unsent. No report will
// come for those frames, so they are no longer in flight: when its chip moves the group to channel 36 the owner
// restarts there at once, without the drain period it gives frames still in flight.
class OwnerAgeOut : public ChannelSwitch {};

TEST_P(OwnerAgeOut, FramesTheOwnerGaveUpOnDoNotDelayItsRestartOnTheNewChannel)
{
    SetConfig("WfdGOOperatingChannel", 0);
    SetConfig("AgeoutMsduReport", 30);
    SetConfig("Ageoutreport2", 30);
    // With every report held the transmit-stall watch would hand the frames back at its 14th tick, before the
    // shortest age-out: off here, so that the age-out sweep is what gives them up.
    SetConfig("txStallDetect", 0);
    ASSERT_NO_FATAL_FAILURE(StartBoth(kWorld));
    twodev::Node &laptop = nodes_[0];
    twodev::Node &phone = nodes_[1];
    ASSERT_NO_FATAL_FAILURE(ScanOffice(1));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    kshim::host::SoftApService &owner = *Direct(1).Group();
    const MacAddress client = Direct(0).ClientAddress();

    constexpr uint32_t kHeld = 20;
    sim::air::TrafficTally atClient(kHeld);
    ASSERT_NO_FATAL_FAILURE(SendFramesWhoseReportsTheChipHolds(owner, client, kHeld, &atClient));
    (void)round_.WaitUntil([] { return false; }, 120000, kshim::host::ClockNow() + 31000 * 10000);
    EXPECT_EQ(owner.TxOutstanding(), kHeld) << "no report yet, nothing handed back";
    // The chip's reports come now, after the sweep found the frames too old: the OS has its packets back.
    phone.fw->Data().HoldReports(false);
    ASSERT_TRUE(round_.WaitUntil([&] { return owner.TxOutstanding() == 0; }, 20000))
        << owner.TxOutstanding() << " packets still with the owner's driver";

    uint8_t bssIndex = 0;
    int64_t moved = 0;
    int64_t restartAt = 0;
    ASSERT_NO_FATAL_FAILURE(JoinOfficeAndAwaitOwnersRestart(&bssIndex, &moved, &restartAt));
    EXPECT_LT(restartAt - moved, 100 * 10000) << "the owner restarted " << (restartAt - moved) / 10000
                                              << " ms after its chip moved the group, with no frame in flight";
    ExchangeWithAccessPoint(owner, laptop, client, 0x50, 100);
    EXPECT_EQ(owner.KeyedStations(), 1u);
}

// The phone, which owns the group, has the second-generation chip.
INSTANTIATE_TEST_SUITE_P(SecondGenerationOwner, OwnerAgeOut, ::testing::Values(twodev::ChipPair{0x3602, 0x3502}),
                         twodev::PairName);

INSTANTIATE_TEST_SUITE_P(Pairs, ChannelSwitch, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace channelswitch
