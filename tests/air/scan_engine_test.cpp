// The firmware's scan engine driven by scan, abort, domain, offload and channel commands written in the
// test from the command layouts: the channels it visits and for how long, the probe requests it puts on
// the air, the frames it hands to the host in the generation's receive descriptor, and its events.
#include <atomic>
#include <future>
#include <thread>

#include "air_support.h"
#include "chip/our_address.h"

namespace airtest {
namespace {

using sim::chip::Generation;
using sim::fw::ScanEngine;
using sim::fw::ScanEngineRecord;

const char* const kTestWorld = R"(
[[ap]]
ssid = "CoffeeShop"
bssid = "02:00:00:00:06:01"
band = "2.4"
channel = 6
signal = -62
tbtt_offset = 30

[[ap]]
ssid = "Lab"
hidden = true
bssid = "02:00:00:00:24:02"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht"]
security = "wpa2-psk"
signal = -55
tbtt_offset = 40

[[ap]]
ssid = "Office"
bssid = "02:00:00:00:24:01"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht", "he"]
security = "wpa2-wpa3"
signal = -52
tbtt_offset = 70
neighbours = ["02:00:00:00:61:01"]

[[ap]]
ssid = "Campus"
bssid = "02:00:00:00:64:01"
band = "5"
channel = 100
phy = ["ht", "vht", "he"]
security = "wpa3-sae"
signal = -67
tbtt_offset = 20

[[ap]]
ssid = "Office"
bssid = "02:00:00:00:61:01"
band = "6"
channel = 33
width = 80
phy = ["he"]
security = "wpa3-sae"
signal = -58
tbtt_offset = 50
)";

constexpr int64_t kOneMs = 10000;
const Mac kOwn = sim::chip::OurAddress(0x35, 0x00, 0x01);
// The office's access point on channel 1, whose station shares the radio with a client of the group
// owner kGroupOwner on channel 6 (ClientSharing).
const char kOfficeWorld[] = "[[ap]]\nssid = \"Office\"\nbssid = \"02:00:00:05:01:01\"\nband = \"2.4\"\nchannel = 1\n";
const Mac kOffice = {0x02, 0x00, 0x00, 0x05, 0x01, 0x01};
const Mac kGroupOwner = {0x02, 0x0E, 0x00, 0x00, 0x30, 0x31};

struct SentFrames;

class ScanEngineTest : public ManualClock {
protected:
    // A second-generation chip in an empty world, and what it sends on the air from now on.
    std::shared_ptr<SentFrames> MakeCapturingTheAir();
    // The number of the access point's first beacon at or after `ms` of the world.
    int64_t FirstBeaconFrom(sim::air::AccessPoint& ap, int64_t ms) const
    {
        int64_t n = 0;
        while (ap.Tbtt(n) < world_->Epoch() + ms * kOneMs) {
            ++n;
        }
        return n;
    }
    void Make(Generation g, const char* worldText = kTestWorld)
    {
        std::string error;
        world_ = sim::air::World::FromText(worldText, &error);
        ASSERT_TRUE(world_) << error;
        generation_ = g;
        engine_ = std::make_unique<ScanEngine>(g, host_);
        engine_->AttachAir(&world_->Air());
    }
    void TearDown() override
    {
        engine_.reset();
        world_.reset();
        ManualClock::TearDown();
    }
    void Send(uint8_t id, const Bytes& payload)
    {
        engine_->TakeLegacy(Legacy(id, payload), identity_);
        AdvanceUs(0);
    }
    void SendUnified(const sim::fw::UnifiedCommand& c)
    {
        engine_->TakeUnified(c, identity_);
        AdvanceUs(0);
    }
    // The host's group owner: BSS 1 activated (own MAC index 0, the owner's address) with the host
    // at home on its channel.
    void StartOwnGroup(const Mac& group, const Channel& channel)
    {
        Bytes activate(12, 0);
        activate[0] = 1;
        activate[1] = 1;
        std::copy(group.begin(), group.end(), activate.begin() + 4);
        Send(0x11, activate);
        engine_->SetHome(channel);
        engine_->SetOwnBss({{group, channel}});
    }
    // StartOwnGroup on channel 6 of a second-generation chip in an empty world, and what it sends on the
    // air from now on.
    std::shared_ptr<SentFrames> StartOwnGroupOn6Capturing(const Mac& group)
    {
        std::shared_ptr<SentFrames> sent = MakeCapturingTheAir();
        StartOwnGroup(group, Channel{Band::B2G4, 6});
        return sent;
    }
    // StartOwnGroup with its own notice of absence: away 10-40 ms of every 100 ms from the moment returned.
    int64_t StartOwnGroupAwayFrom10To40Ms(const Mac& group, const Channel& channel, sim::fw::OwnAbsence* absence)
    {
        engine_->SetOwnAbsence(absence);
        StartOwnGroup(group, channel);
        const int64_t t0 = kshim::host::ClockNow();
        absence->Set(sim::fw::AbsenceSchedule{30000, 100000, 10000});
        absence->Anchor(t0, 100000 * 10);  // a beacon every 100 ms
        return t0;
    }
    // A client's null data frame to `to`: To-DS (with `fromDs` added), the power-management bit as given.
    static Bytes ClientNull(const Mac& to, const Mac& client, bool dozes, uint8_t fromDs = 0)
    {
        Bytes f(24, 0);
        f[0] = 0x48;
        f[1] = static_cast<uint8_t>(0x01 | fromDs | (dozes ? 0x10 : 0));
        std::copy(to.begin(), to.end(), f.begin() + 4);
        std::copy(client.begin(), client.end(), f.begin() + 10);
        std::copy(to.begin(), to.end(), f.begin() + 16);
        return f;
    }
    // A scan of channels 1, 6 and 11 (sequence 9) in the generation's own command.
    void StartScanOf1611(bool third)
    {
        if (third) {
            Bytes head(16, 0);
            head[0] = 1;
            head[3] = 1;
            const Bytes channels = {4, 3, 0, 0, 1, 1, 1, 6, 1, 11, 0, 0};
            SendUnified(Unified(0x16, {9, 0, 0, 0}, {{0x01, head}, {0x0C, channels}}));
        } else {
            ScanV2 scan;
            scan.seq = 9;
            scan.channels = {{1, 1}, {1, 6}, {1, 11}};
            Send(0x03, scan.Payload());
        }
    }
    int64_t Ms(int64_t t) const { return (t - start_) / kOneMs; }
    bool Third() const { return generation_ == Generation::Third; }
    std::vector<RxView> Delivered()
    {
        std::vector<RxView> out;
        for (const Bytes& b : host_.Frames()) {
            out.push_back(ParseRx(b, Third()));
        }
        return out;
    }
    // The host at home on `home` watches `bssid`'s beacons (every 100 TU) until 1 ms after the first
    // beacon that announces its switch (the world's switch at 250 ms, counts 3, 2, 1). `moved`: the beacon
    // time its count ends at, where the access point, having left just before, beacons on the new channel.
    void WatchUntilTheSwitchIsAnnounced(const Mac& bssid, const Channel& home, int64_t* moved)
    {
        engine_->SetHome(home);
        engine_->SetBeaconWatches({{0, bssid, 100}});
        sim::air::AccessPoint* ap = world_->FindAccessPoint(bssid);
        ASSERT_NE(ap, nullptr);
        const int64_t first = FirstBeaconFrom(*ap, 250);
        *moved = ap->Tbtt(first + 3);
        AdvanceUs((ap->Tbtt(first) - kshim::host::ClockNow()) / 10 + 1000);
    }
    // The authentication frames among them: the access points' answers.
    std::vector<RxView> DeliveredAuthentications()
    {
        std::vector<RxView> out;
        for (const RxView& v : Delivered()) {
            if (sim::air::Le16(v.frame.data()) == sim::air::kFcAuth) {
                out.push_back(v);
            }
        }
        return out;
    }
    std::vector<std::string> DeliveredSsids()
    {
        std::vector<std::string> out;
        for (const RxView& v : Delivered()) {
            out.push_back(SsidOf(v.frame).value_or("?"));
        }
        return out;
    }
    // A legacy event buffer: the payload after the second generation's 24-byte descriptor and header.
    static Bytes LegacyPayload(const Bytes& event, uint8_t expectId)
    {
        EXPECT_EQ(event[24 + 4], expectId);
        EXPECT_EQ(sim::air::Le16(event.data() + 24), event.size() - 24);
        EXPECT_EQ(sim::air::Le16(event.data() + 26), 0xE000);
        return Bytes(event.begin() + 36, event.end());
    }

    // A chip-configuration text in the generation's own command.
    void Text(const std::string& t)
    {
        if (Third()) {
            Bytes value(8, 0);
            value[4] = static_cast<uint8_t>(t.size());
            value.insert(value.end(), t.begin(), t.end());
            SendUnified(Unified(0x0E, {0, 0, 0, 0}, {{0x02, value}}));
        } else {
            Bytes payload(328, 0);
            payload[4] = static_cast<uint8_t>(t.size());
            std::copy(t.begin(), t.end(), payload.begin() + 8);
            Send(0xCA, payload);
        }
    }
    // The engine of generation `g` in the office's world, what it sends going to `sent`: a client of
    // kGroupOwner on channel 6 (its beacon with a P2P element heard there) and a station of kOffice on
    // channel 1, both connections known, the client's 60 ms and the station's 40 ms given, the last
    // grant on `lastGrant`: the radio shares its time. The sharing's start (0: none).
    int64_t ClientSharing(Generation g, Channel lastGrant, const std::shared_ptr<sim::air::CaptureSink>& sent)
    {
        Make(g, kOfficeWorld);
        if (!world_) {
            return 0;
        }
        world_->Air().SetCapture(sent);
        const Mac& owner = kGroupOwner;
        const Mac& office = kOffice;
        const Channel one{Band::B2G4, 1};
        const Channel six{Band::B2G4, 6};
        engine_->SetHome(six);
        Bytes beacon = sim::air::MgmtHeader(sim::air::kFcBeacon, sim::air::kBroadcast, owner, owner, 0);
        beacon.resize(36, 0);
        sim::air::PutElement(beacon, 0, B("DIRECT-qz"));
        sim::air::PutElement(beacon, sim::air::kEidVendor, {0x50, 0x6F, 0x9A, 0x09});
        world_->Air().Transmit(nullptr, six, kshim::host::ClockNow(), beacon);
        engine_->SetBeaconWatches({{0, office, 100, one}, {1, owner, 100, six}});
        Text("MccP2pGcQuotaTimeInUs 60000");
        Text("MccStaQuotaTimeInUs 40000");
        engine_->SetHome(lastGrant);
        const ScanEngineRecord r = engine_->Record();
        EXPECT_EQ(r.sharings.size(), 1u);
        const bool shares = r.sharings.size() == 1 && r.sharings[0].groupOwner == owner;
        EXPECT_TRUE(shares);
        return shares ? r.sharings[0].anchor : 0;
    }

    RecordingHost host_;
    std::unique_ptr<sim::air::World> world_;
    std::unique_ptr<ScanEngine> engine_;
    sim::fw::RadioIdentity identity_;
    Generation generation_ = Generation::Second;
};

TEST_F(ScanEngineTest, AnActiveScanDwellsLongerWhereSomethingAnsweredProbesEachChannelAndReportsTheScan)
{
    Make(Generation::Second);
    ScanV2 scan;
    scan.seq = 42;
    scan.channels = {{1, 1}, {1, 6}, {1, 11}};
    scan.ssids = {""};
    scan.extra = {127, 8, 0, 0, 0x08, 0, 0, 0, 0, 0x40, 0xDD, 5, 0x00, 0x50, 0xF2, 0x99, 0x01};
    Send(0x03, scan.Payload());
    AdvanceMs(500);

    const ScanEngineRecord r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    const sim::fw::ScanRun& run = r.scans[0];
    EXPECT_TRUE(run.done);
    EXPECT_FALSE(run.aborted);
    // Minimum dwell 20 ms where nothing answered, the full 110 ms on channel 6 where CoffeeShop did.
    ASSERT_EQ(run.visits.size(), 3u);
    const int64_t spans[][2] = {{0, 20}, {20, 130}, {130, 150}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Ms(run.visits[i].start), spans[i][0]) << i;
        EXPECT_EQ(Ms(run.visits[i].end), spans[i][1]) << i;
        EXPECT_TRUE(run.visits[i].active);
    }
    // One probe request per channel, 0.5 ms after tuning, with the request's extra elements last.
    ASSERT_EQ(r.transmitted.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& p = r.transmitted[i].frame;
        EXPECT_EQ(r.transmitted[i].time - start_, spans[i][0] * kOneMs + 5000);
        EXPECT_EQ(sim::air::Le16(p.data()), 0x0040);
        EXPECT_EQ(sim::air::MacAt(p.data() + 4), sim::air::kBroadcast);
        EXPECT_EQ(sim::air::MacAt(p.data() + 10), kOwn);
        EXPECT_EQ(sim::air::MacAt(p.data() + 16), sim::air::kBroadcast);
        EXPECT_EQ(ElementOf(p, 24, 0), Bytes{});
        EXPECT_EQ(ElementOf(p, 24, 1), (Bytes{0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24}));
        EXPECT_EQ(ElementOf(p, 24, 50), (Bytes{0x30, 0x48, 0x60, 0x6C}));
        EXPECT_EQ(ElementOf(p, 24, 3), (Bytes{r.transmitted[i].channel.number}));
        EXPECT_TRUE(ElementOf(p, 24, 45));
        EXPECT_TRUE(ElementOf(p, 24, 255, 35));
        EXPECT_EQ(Bytes(p.end() - static_cast<std::ptrdiff_t>(scan.extra.size()), p.end()), scan.extra);
        unsigned extCaps = 0;
        sim::air::ElementReader reader(p.data() + 24, p.size() - 24);
        sim::air::Element e;
        while (reader.Next(&e)) {
            extCaps += e.id == 127 ? 1 : 0;
        }
        EXPECT_FALSE(reader.Malformed());
        EXPECT_EQ(extCaps, 1u) << "the request's Extended Capabilities, not a second one";
    }
    // Channel 6: CoffeeShop's probe response (0.5 ms + its delay) and its beacon at 30 TU; nothing else.
    const std::vector<RxView> got = Delivered();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(sim::air::Le16(got[0].frame.data()), 0x0050);
    EXPECT_TRUE(got[0].unicast);
    EXPECT_EQ(sim::air::Le16(got[1].frame.data()), 0x0080);
    EXPECT_TRUE(got[1].group);
    for (const RxView& v : got) {
        EXPECT_EQ(v.channelByte, 6);
        EXPECT_EQ(v.rcpiWord, 0x60606060u) << "RCPI (-62 + 110) x 2 = 96 on every chain";
        EXPECT_EQ(SsidOf(v.frame), "CoffeeShop");
    }
    // Scan done: event 0x0D, sequence 42, complete, the three channels with the frames of each.
    const std::vector<Bytes> events = host_.Events();
    ASSERT_EQ(events.size(), 1u);
    const Bytes p = LegacyPayload(events[0], 0x0D);
    ASSERT_EQ(p.size(), 340u);
    EXPECT_EQ(p[0], 42);
    EXPECT_EQ(p[2], 0) << "complete";
    EXPECT_EQ(p[16], 3);
    EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 23), (Bytes{1, 6, 11}));
    EXPECT_EQ(sim::air::Le16(p.data() + 84), 0);
    EXPECT_EQ(sim::air::Le16(p.data() + 86), 2);
    EXPECT_EQ(Bytes(p.begin() + 276, p.begin() + 279), (Bytes{1, 1, 1}));
    EXPECT_FALSE(engine_->Scanning());
}

TEST_F(ScanEngineTest, DwellTimesComeFromTheCommandThenTheChipConfigurationThenTheDefaults)
{
    Make(Generation::Second);
    struct Row {
        const char* what;
        const char* text;  // chip configuration text sent before, or none
        uint16_t word1, word3;
        int64_t empty, answered;  // ms on channel 1 (nobody) and on channel 6 (CoffeeShop answers)
    } rows[] = {
        {"defaults", nullptr, 0, 0, 20, 110},
        {"configured minimum", "ScnChannelDwellTimeMin 42", 0, 0, 42, 110},
        {"command's words", nullptr, 130, 35, 35, 130},
        {"a minimum above the dwell", nullptr, 30, 60, 60, 60},
    };
    uint8_t seq = 1;
    for (const Row& row : rows) {
        if (row.text != nullptr) {
            Bytes text(328, 0);
            const std::string t = row.text;
            Put16(text, 4, static_cast<uint32_t>(t.size()));
            std::copy(t.begin(), t.end(), text.begin() + 8);
            Send(0xCA, text);
        }
        engine_->ClearRecord();
        ScanV2 scan;
        scan.seq = seq++;
        scan.channels = {{1, 1}, {1, 6}};
        scan.word1 = row.word1;
        scan.word3 = row.word3;
        Send(0x03, scan.Payload());
        AdvanceMs(400);
        const ScanEngineRecord r = engine_->Record();
        ASSERT_EQ(r.scans.size(), 1u) << row.what;
        ASSERT_EQ(r.scans[0].visits.size(), 2u) << row.what;
        EXPECT_EQ((r.scans[0].visits[0].end - r.scans[0].visits[0].start) / kOneMs, row.empty) << row.what;
        EXPECT_EQ((r.scans[0].visits[1].end - r.scans[0].visits[1].start) / kOneMs, row.answered) << row.what;
    }
}

TEST_F(ScanEngineTest, AHiddenNetworkAnswersOnlyADirectedScanAndItsBeaconsCarryNoName)
{
    Make(Generation::Second);
    ScanV2 broadcast;
    broadcast.seq = 1;
    broadcast.channels = {{2, 36}};
    broadcast.ssids = {""};
    Send(0x03, broadcast.Payload());
    AdvanceMs(300);
    std::vector<std::string> ssids = DeliveredSsids();
    // Office answers; both beacon inside the 110 ms (TBTTs 40 and 70 TU).
    EXPECT_EQ(std::count(ssids.begin(), ssids.end(), "Office"), 2);
    EXPECT_EQ(std::count(ssids.begin(), ssids.end(), ""), 1) << "Lab's beacon";
    EXPECT_EQ(std::count(ssids.begin(), ssids.end(), "Lab"), 0);

    host_.frames.clear();
    ScanV2 directed;
    directed.seq = 2;
    directed.channels = {{2, 36}};
    directed.ssids = {"Lab", "Lab", "Lab", "Lab"};  // the driver repeats its last SSID into every slot
    Send(0x03, directed.Payload());
    AdvanceMs(300);
    ssids = DeliveredSsids();
    EXPECT_EQ(std::count(ssids.begin(), ssids.end(), "Lab"), 1) << "one answer: one probe for the one SSID";
    const ScanEngineRecord r = engine_->Record();
    size_t probesOfSecondScan = 0;
    for (const auto& t : r.transmitted) {
        probesOfSecondScan += SsidOf(t.frame) == "Lab" ? 1 : 0;
    }
    EXPECT_EQ(probesOfSecondScan, 1u);
}

TEST_F(ScanEngineTest, ARadarChannelIsListenedToAndProbedOnlyAfterABeacon)
{
    Make(Generation::Second);
    ScanV2 scan;
    scan.channels = {{2, 100}};
    Send(0x03, scan.Payload());
    AdvanceMs(200);
    ScanEngineRecord r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    ASSERT_EQ(r.scans[0].visits.size(), 1u);
    EXPECT_FALSE(r.scans[0].visits[0].active);
    EXPECT_EQ(Ms(r.scans[0].visits[0].end), 110) << "the passive dwell";
    // Campus beacons at 20 TU (20.48 ms); the probe follows 0.2 ms later.
    ASSERT_EQ(r.transmitted.size(), 1u);
    EXPECT_EQ(r.transmitted[0].time - start_, 20 * 10240 + 2000);
    std::vector<std::string> ssids = DeliveredSsids();
    EXPECT_EQ(ssids, (std::vector<std::string>{"Campus", "Campus"})) << "the beacon, then the probe response";

    // A radar-channel dwell from the chip configuration, and a passive scan: no probe at all.
    Bytes text(328, 0);
    const std::string t = "ScnChannelDFSTime 30";
    Put16(text, 4, static_cast<uint32_t>(t.size()));
    std::copy(t.begin(), t.end(), text.begin() + 8);
    Send(0xCA, text);
    engine_->ClearRecord();
    scan.seq = 2;
    scan.type = 0;
    Send(0x03, scan.Payload());
    AdvanceMs(200);
    r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    EXPECT_EQ((r.scans[0].visits[0].end - r.scans[0].visits[0].start) / kOneMs, 30);
    EXPECT_TRUE(r.transmitted.empty());
}

TEST_F(ScanEngineTest, AnAbortEndsTheRunningScanAtOnceAndNothingOfItArrivesAfterwards)
{
    Make(Generation::Second);
    ScanV2 scan;
    scan.seq = 7;
    scan.channels = {{2, 36}, {1, 6}};
    Send(0x03, scan.Payload());
    AdvanceMs(50);
    const size_t before = host_.Frames().size();
    Send(0x1B, {8, 0, 0, 0});  // another scan's number: nothing happens
    EXPECT_TRUE(engine_->Scanning());
    EXPECT_TRUE(host_.Events().empty());
    Send(0x1B, {7, 0, 0, 0});
    EXPECT_FALSE(engine_->Scanning());
    AdvanceMs(500);
    EXPECT_EQ(host_.Frames().size(), before) << "no frame of the aborted scan after the abort";
    const ScanEngineRecord r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    EXPECT_TRUE(r.scans[0].aborted);
    EXPECT_EQ(r.scans[0].visits.size(), 1u) << "channel 6 never visited";
    EXPECT_EQ(r.aborts, (std::vector<uint8_t>{8, 7}));
    const std::vector<Bytes> events = host_.Events();
    ASSERT_EQ(events.size(), 1u);
    const Bytes p = LegacyPayload(events[0], 0x0D);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[2], 1) << "aborted";
    EXPECT_EQ(engine_->Timeline().Pending(), 0u);
}

TEST_F(ScanEngineTest, ANewScanTakesOverFromARunningOne)
{
    Make(Generation::Second);
    ScanV2 first;
    first.seq = 3;
    first.channels = {{1, 1}, {1, 11}};
    Send(0x03, first.Payload());
    AdvanceMs(5);
    ScanV2 second;
    second.seq = 4;
    second.channels = {{1, 6}};
    Send(0x03, second.Payload());
    AdvanceMs(300);
    const std::vector<Bytes> events = host_.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(LegacyPayload(events[0], 0x0D)[0], 3);
    EXPECT_EQ(LegacyPayload(events[0], 0x0D)[2], 1);
    EXPECT_EQ(LegacyPayload(events[1], 0x0D)[0], 4);
    EXPECT_EQ(LegacyPayload(events[1], 0x0D)[2], 0);
}

TEST_F(ScanEngineTest, ALongRunKeepsItsLatestScansInTheRecordAndReportsEveryScan)
{
    Make(Generation::Second);
    // Three hundred scans of channel 1 (nothing answers there: 20 ms each), one after the other.
    constexpr unsigned kScans = 300;
    for (unsigned i = 0; i < kScans; ++i) {
        ScanV2 scan;
        scan.seq = static_cast<uint8_t>(i);
        scan.channels = {{1, 1}};
        Send(0x03, scan.Payload());
        AdvanceMs(25);
    }
    // The record holds the latest 64 to 127 of them, in order, the last one last; the host got the
    // done event of every one.
    const ScanEngineRecord r = engine_->Record();
    EXPECT_GE(r.scans.size(), 64u);
    EXPECT_LT(r.scans.size(), 128u);
    for (size_t i = 0; i < r.scans.size(); ++i) {
        EXPECT_EQ(r.scans[i].request.seq, static_cast<uint8_t>(kScans - r.scans.size() + i)) << i;
        EXPECT_TRUE(r.scans[i].done) << i;
    }
    EXPECT_EQ(host_.Events().size(), kScans);
    EXPECT_EQ(LegacyPayload(host_.Events().back(), 0x0D)[0], static_cast<uint8_t>(kScans - 1));
}

TEST_F(ScanEngineTest, ANeighbourScanProbesEachListedBssidWithTheShortSsidsOfTheRequest)
{
    Make(Generation::Second);
    ScanV2 scan;
    scan.seq = 9;
    scan.channels = {{3, 33}};
    scan.bssids = {M("02:00:00:00:61:01")};
    scan.bssidChannel = {33, 0, 0, 0};
    scan.bssidListByte = 1;
    const uint32_t shortSsid = sim::air::ShortSsid(reinterpret_cast<const uint8_t*>("Office"), 6);
    scan.extra = {255, 5, 58, static_cast<uint8_t>(shortSsid), static_cast<uint8_t>(shortSsid >> 8),
                  static_cast<uint8_t>(shortSsid >> 16), static_cast<uint8_t>(shortSsid >> 24)};
    Send(0x03, scan.Payload());
    AdvanceMs(300);
    const ScanEngineRecord r = engine_->Record();
    ASSERT_EQ(r.transmitted.size(), 1u);
    const Bytes& probe = r.transmitted[0].frame;
    EXPECT_EQ(sim::air::MacAt(probe.data() + 4), M("02:00:00:00:61:01"));
    EXPECT_EQ(sim::air::MacAt(probe.data() + 16), M("02:00:00:00:61:01"));
    EXPECT_EQ(ElementOf(probe, 24, 0), Bytes{});
    EXPECT_FALSE(ElementOf(probe, 24, 45)) << "no HT in 6 GHz";
    EXPECT_TRUE(ElementOf(probe, 24, 255, 59)) << "HE 6 GHz band capabilities";
    const std::vector<RxView> got = Delivered();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(sim::air::Le16(got[0].frame.data()), 0x0050);
    EXPECT_EQ(sim::air::MacAt(got[0].frame.data() + 16), M("02:00:00:00:61:01"));
    for (const RxView& v : got) {
        EXPECT_EQ(v.channelByte, 181 + (33 - 1) / 4) << "the 6 GHz channel byte";
    }
}

TEST_F(ScanEngineTest, TheUnifiedScanOfTheThirdGenerationRunsTheSameAndAnswersInTheUnifiedFormat)
{
    Make(Generation::Third);
    Bytes head(16, 0);  // tag 0x01: type, probe option, flags, 1, u16 words 3, 1, 2, probe count, u32 0
    head[0] = 1;
    head[3] = 1;
    Bytes ssids = {0, 1, 0, 0};
    ssids.resize(4 + 36, 0);  // one wildcard slot
    Bytes channels = {4, 3, 0, 0, 1, 1, 1, 6, 1, 11, 0, 0};
    Bytes bssid = {0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0, 0, 0};
    SendUnified(Unified(0x16, {17, 0, 0, 0}, {{0x01, head}, {0x0A, ssids}, {0x0B, bssid}, {0x0C, channels}}));
    AdvanceMs(500);
    const ScanEngineRecord r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    ASSERT_EQ(r.scans[0].visits.size(), 3u);
    EXPECT_EQ(Ms(r.scans[0].visits[1].end), 130);
    const std::vector<RxView> got = Delivered();  // third-generation descriptors
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channelByte, 6);
    const std::vector<Bytes> events = host_.Events();
    ASSERT_EQ(events.size(), 1u);
    const Bytes& e = events[0];
    // 32-byte descriptor, 12-byte header (id 0x0E, unified option), fixed part, tag 1, tag 2.
    EXPECT_EQ(e[32 + 4], 0x0E);
    EXPECT_EQ(e[32 + 6] & 0x02, 0x02);
    EXPECT_EQ(sim::air::Le16(e.data() + 32), e.size() - 32);
    const Bytes body(e.begin() + 44, e.end());
    EXPECT_EQ(body[0], 17);
    EXPECT_EQ(Bytes(body.begin() + 4, body.begin() + 12), (Bytes{1, 0, 8, 0, 0, 0, 0, 3}));
    EXPECT_EQ(sim::air::Le16(body.data() + 12), 2);
    EXPECT_EQ(sim::air::Le16(body.data() + 14), 4 + 4 + 3 * 8);
    EXPECT_EQ(body[16], 3);
    const Bytes six(body.begin() + 20 + 8, body.begin() + 20 + 16);
    EXPECT_EQ(six, (Bytes{6, 1, 1, 0, 2, 0, 0, 0})) << "channel, band, active, -, u16 frames";

    // The unified abort: command 0x16, tag 2, the scan's number in the fixed part.
    host_.events.clear();
    SendUnified(Unified(0x16, {18, 0, 0, 0}, {{0x01, head}, {0x0C, channels}}));
    AdvanceMs(5);
    SendUnified(Unified(0x16, {18, 0, 0, 0}, {{0x02, {0, 0, 0, 0}}}));
    EXPECT_FALSE(engine_->Scanning());
    const std::vector<Bytes> aborted = host_.Events();
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0][44], 18);
    EXPECT_EQ(aborted[0][44 + 9], 1) << "aborted";
}

TEST_F(ScanEngineTest, AFullScanTakesTheDomainsChannelsAndItsPassiveMarks)
{
    Make(Generation::Second);
    // Domain, list form: country, counts 2 / 2 / 1 at bytes 8-10, then {u16 channel, u16 0, u32 flags}.
    Bytes domain(12, 0);
    domain[0] = 'U';
    domain[1] = 'S';
    domain[8] = 2;
    domain[9] = 2;
    domain[10] = 1;
    auto entry = [&](uint16_t ch, uint32_t flags) {
        Bytes e(8, 0);
        Put16(e, 0, ch);
        Put32(e, 4, flags);
        domain.insert(domain.end(), e.begin(), e.end());
    };
    entry(1, 0);
    entry(6, 0);
    entry(36, 0);
    entry(149, 2);  // passive
    entry(37, 0);
    Send(0x0F, domain);
    ScanV2 all;
    all.channels = {};
    Send(0x03, all.Payload());
    AdvanceMs(1000);
    ScanEngineRecord r = engine_->Record();
    ASSERT_TRUE(r.domain);
    EXPECT_EQ(r.domain->country, "US");
    ASSERT_EQ(r.scans.size(), 1u);
    std::vector<std::pair<uint8_t, bool>> visits;
    for (const auto& v : r.scans[0].visits) {
        visits.push_back({v.channel.number, v.active});
    }
    EXPECT_EQ(visits, (std::vector<std::pair<uint8_t, bool>>{{1, true}, {6, true}, {36, true}, {149, false}, {37, true}}));

    struct Type {
        uint8_t type;
        std::vector<uint8_t> channels;
    } types[] = {{1, {1, 6}}, {2, {36, 149}}, {3, {1, 6}}};
    uint8_t seq = 2;
    for (const Type& t : types) {
        engine_->ClearRecord();
        ScanV2 s;
        s.seq = seq++;
        s.channelType = t.type;
        Send(0x03, s.Payload());
        AdvanceMs(1000);
        r = engine_->Record();
        ASSERT_EQ(r.scans.size(), 1u);
        std::vector<uint8_t> got;
        for (const auto& v : r.scans[0].visits) {
            got.push_back(v.channel.number);
        }
        EXPECT_EQ(got, t.channels) << "channel type " << int(t.type);
    }

    // The plan form (104 bytes): sub-bands {class, band, spacing, first, count}; radar from the channel.
    Bytes plan(104, 0);
    plan[0] = 'D';
    plan[1] = 'E';
    const uint8_t subbands[][5] = {{81, 1, 1, 1, 3}, {118, 2, 4, 52, 2}};
    for (size_t i = 0; i < 2; ++i) {
        std::copy(subbands[i], subbands[i] + 5, plan.begin() + 4 + 8 * i);
    }
    Send(0x0F, plan);
    engine_->ClearRecord();
    ScanV2 s;
    s.seq = 9;
    Send(0x03, s.Payload());
    AdvanceMs(1000);
    r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    visits.clear();
    for (const auto& v : r.scans[0].visits) {
        visits.push_back({v.channel.number, v.active});
    }
    EXPECT_EQ(visits, (std::vector<std::pair<uint8_t, bool>>{{1, true}, {2, true}, {3, true}, {52, false}, {56, false}}));
}

TEST_F(ScanEngineTest, TheScanDoneWaitsForTheHostToTakeTheScansFramesAndFramesWithoutRoomAreLost)
{
    Make(Generation::Second);
    host_.framesTaken = false;
    ScanV2 scan;
    scan.channels = {{1, 6}};
    Send(0x03, scan.Payload());
    AdvanceMs(110);
    EXPECT_TRUE(host_.Events().empty()) << "the frame ring still holds the scan's frames";
    AdvanceMs(10);
    EXPECT_TRUE(host_.Events().empty());
    {
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.framesTaken = true;
    }
    AdvanceMs(1);
    EXPECT_EQ(host_.Events().size(), 1u);

    // Never taken: the scan done goes out after 50 checks 1 ms apart anyway.
    host_.framesTaken = false;
    host_.refuseFrames = true;
    scan.seq = 2;
    Send(0x03, scan.Payload());
    AdvanceMs(110 + 49);
    EXPECT_EQ(host_.Events().size(), 1u);
    AdvanceMs(1);
    EXPECT_EQ(host_.Events().size(), 2u);
    EXPECT_EQ(engine_->Record().framesRefused, 2u) << "the second scan's two frames found no room";
}

TEST_F(ScanEngineTest, ACommandThatOverrunsItsRoomIsAFaultAndIsCutToTheRoom)
{
    Make(Generation::Second);
    Bytes p = ScanV2{}.Payload();
    p[4] = 9;            // SSIDs: room for 4
    Put16(p, 224, 700);  // extra elements: room for 600
    p[158] = 4;
    p[159] = 70;         // channels: room for 64
    for (size_t i = 0; i < 32; ++i) {
        p[160 + 2 * i] = 1;
        p[161 + 2 * i] = static_cast<uint8_t>(1 + i % 11);
    }
    Send(0x03, p);
    Send(0x03, Bytes(100, 0));  // far too short: not scanned
    AdvanceMs(2000);
    const ScanEngineRecord r = engine_->Record();
    ASSERT_EQ(r.scans.size(), 1u);
    EXPECT_EQ(r.scans[0].request.ssids.size(), 4u);
    EXPECT_EQ(r.scans[0].request.extraIes.size(), 600u);
    EXPECT_EQ(r.scans[0].request.channels.size(), 32u);
    std::string faults;
    for (const std::string& f : r.faults) {
        faults += f + "\n";
    }
    EXPECT_NE(faults.find("9 SSIDs"), std::string::npos) << faults;
    EXPECT_NE(faults.find("700 bytes of extra elements"), std::string::npos) << faults;
    EXPECT_NE(faults.find("70 channels"), std::string::npos) << faults;
    EXPECT_NE(faults.find("100 bytes"), std::string::npos) << faults;
}

TEST_F(ScanEngineTest, TheOffloadWakesTheHostWithTheFramesOfANetworkItAskedForThenStops)
{
    Make(Generation::Second);
    Bytes nlo(1224, 0);
    nlo[0] = 2;
    nlo[1] = 33;  // sequence number
    nlo[2] = 1;
    nlo[3] = nlo[4] = 1;
    const std::string ssid = "CoffeeShop";
    std::copy(ssid.begin(), ssid.end(), nlo.begin() + 368 + 4);
    nlo[368 + 36] = static_cast<uint8_t>(ssid.size());
    nlo[1008] = 4;
    nlo[1009] = 2;
    nlo[1012] = 1;
    nlo[1013] = 1;
    nlo[1014] = 1;
    nlo[1015] = 6;
    Put32(nlo, 1164, 5);  // a scan every 5 s
    Send(0x62, nlo);
    Send(0x61, {0, 0, 0, 0});
    AdvanceMs(300);
    const std::vector<RxView> got = Delivered();
    ASSERT_FALSE(got.empty());
    for (const RxView& v : got) {
        EXPECT_TRUE(v.wake);
        EXPECT_EQ(SsidOf(v.frame), "CoffeeShop");
    }
    const std::vector<Bytes> events = host_.Events();
    ASSERT_EQ(events.size(), 1u) << "no scan done for an offload scan, one offload event";
    EXPECT_EQ(LegacyPayload(events[0], 0x23), (Bytes{33, 1, 0, 0}));
    EXPECT_FALSE(engine_->Record().nloRunning);

    // A network that is not there: nothing reaches the host, and the offload looks again 5 s later.
    std::fill(nlo.begin() + 368, nlo.begin() + 408, 0);
    nlo[368 + 4] = 'X';
    nlo[368 + 36] = 1;
    host_.frames.clear();
    Send(0x62, nlo);
    Send(0x61, {0, 0, 0, 0});
    AdvanceMs(5200);
    EXPECT_TRUE(host_.Frames().empty());
    EXPECT_EQ(engine_->Record().nloScans, 2u + 1u);
    Send(0x61, {1, 0, 0, 0});
    AdvanceMs(20000);
    EXPECT_EQ(engine_->Record().nloScans, 3u);
}

TEST_F(ScanEngineTest, AfterAChannelGrantTheRadioStaysOnThatChannelOutsideScans)
{
    Make(Generation::Second);
    // Channel privilege request: BSS 0, token 1, request, primary 6, offset 0, band 1.
    Bytes grant(24, 0);
    grant[1] = 1;
    grant[3] = 6;
    grant[5] = 1;
    Send(0x1C, grant);
    AdvanceMs(1000);
    EXPECT_EQ(host_.Frames().size(), 10u) << "CoffeeShop's beacons of one second";
    ScanV2 scan;
    scan.channels = {{1, 1}};
    Send(0x03, scan.Payload());
    AdvanceMs(20);
    const size_t afterScan = host_.Frames().size();
    EXPECT_LE(afterScan, 10u + 1u);
    AdvanceMs(1000);
    EXPECT_GE(host_.Frames().size(), afterScan + 9) << "back on channel 6 after the scan";
    for (const RxView& v : Delivered()) {
        EXPECT_EQ(v.channelByte, 6);
    }
}

// A second grant follows the first at once (the host releases a grant before it asks again): the
// radio is on the granted channel as the grant is reported, and a grant of the channel it already
// listens on loses none of the frames on their way to the host. The re-grant is taken before the
// engine's own work runs, as a busy machine interleaves them.
TEST_F(ScanEngineTest, AnAnswerOnItsWaySurvivesAGrantOfTheSameChannelAndAFrameAfterAGrantGoesOutOnItsChannel)
{
    struct Case {
        Generation generation;
        uint8_t channel;  // of the second grant (the first is channel 6, band 1)
        uint8_t band;
        const char* bssid;  // the access point there the station authenticates with
    };
    const Case cases[] = {
        {Generation::Second, 6, 1, "02:00:00:00:06:01"},
        {Generation::Second, 36, 2, "02:00:00:00:24:01"},
        {Generation::Third, 6, 1, "02:00:00:00:06:01"},
        {Generation::Third, 36, 2, "02:00:00:00:24:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + (c.generation == Generation::Third ? " third" : " second"));
        Make(c.generation);
        host_.frames.clear();
        auto grant = [&](uint8_t token, uint8_t channel, uint8_t band) {
            if (c.generation == Generation::Third) {
                // Unified channel privilege, tag 0: BSS index, token, primary, offset, band, ...
                Bytes value(20, 0);
                value[1] = token;
                value[2] = channel;
                value[4] = band;
                engine_->TakeUnified(Unified(0x27, {0, 0, 0, 0}, {{0x00, value}}), identity_);
            } else {
                Bytes request(24, 0);  // BSS 0, token, request, primary, offset 0, band
                request[1] = token;
                request[3] = channel;
                request[5] = band;
                engine_->TakeLegacy(Legacy(0x1C, request), identity_);
            }
        };
        grant(1, 6, 1);
        AdvanceUs(0);
        const Mac ap = M(c.bssid);
        Bytes auth = sim::air::MgmtHeader(sim::air::kFcAuth, ap, kOwn, ap, 7);
        auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});  // open system, sequence 1, status 0
        if (c.channel == 6) {
            ASSERT_TRUE(engine_->SendFrame(auth));
            grant(2, c.channel, c.band);
        } else {
            grant(2, c.channel, c.band);
            ASSERT_TRUE(engine_->SendFrame(auth));
        }
        AdvanceMs(20);
        EXPECT_EQ(world_->FindAccessPoint(ap)->GetRecord().authRequests, 1u);
        const std::vector<RxView> answers = DeliveredAuthentications();
        for (const RxView& v : answers) {
            EXPECT_EQ(sim::air::MacAt(v.frame.data() + 4), kOwn);
            EXPECT_EQ(sim::air::MacAt(v.frame.data() + 10), ap);
            EXPECT_EQ(v.channelByte, c.channel);
        }
        EXPECT_EQ(answers.size(), 1u) << "the access point's answer reached the host";
        engine_.reset();
        world_.reset();
    }
}

// A host acts on a scan done at once: it sends a frame on the granted home channel as the event
// arrives. The radio is home by then, and the access point's answer reaches the host, whether the scan
// was aborted or ran to its end.
TEST_F(ScanEngineTest, AFrameSentAsTheScanDoneArrivesIsAnsweredOnTheHomeChannel)
{
    struct Case {
        Generation generation;
        bool abort;
    };
    const Case cases[] = {
        {Generation::Second, true},
        {Generation::Second, false},
        {Generation::Third, true},
        {Generation::Third, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.generation == Generation::Third ? "third" : "second") + (c.abort ? " abort" : " end"));
        Make(c.generation);
        host_.frames.clear();
        host_.events.clear();
        // Channel 6 of band 1 granted: the radio's home.
        if (c.generation == Generation::Third) {
            Bytes value(20, 0);  // BSS 0, token 1, primary 6, offset 0, band 1
            value[1] = 1;
            value[2] = 6;
            value[4] = 1;
            SendUnified(Unified(0x27, {0, 0, 0, 0}, {{0x00, value}}));
        } else {
            Bytes request(24, 0);  // BSS 0, token 1, request, primary 6, offset 0, band 1
            request[1] = 1;
            request[3] = 6;
            request[5] = 1;
            Send(0x1C, request);
        }
        const Mac ap = M("02:00:00:00:06:01");
        Bytes auth = sim::air::MgmtHeader(sim::air::kFcAuth, ap, kOwn, ap, 7);
        auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});  // open system, sequence 1, status 0
        unsigned sent = 0;
        host_.onEvent = [&](const Bytes&) {
            if (sent++ == 0) {
                EXPECT_TRUE(engine_->SendFrame(auth));
            }
        };
        // A scan of channels 1, 6 and 11, aborted 5 ms in or left to end.
        StartScanOf1611(c.generation == Generation::Third);
        AdvanceMs(5);
        if (c.abort) {
            if (c.generation == Generation::Third) {
                SendUnified(Unified(0x16, {9, 0, 0, 0}, {{0x02, {0, 0, 0, 0}}}));
            } else {
                Send(0x1B, {9, 0, 0, 0});
            }
        }
        AdvanceMs(1000);
        EXPECT_FALSE(engine_->Scanning());
        AdvanceMs(20);  // the answer, sent from inside the advance that ended the scan
        EXPECT_EQ(sent, 1u) << "one scan done";
        EXPECT_EQ(world_->FindAccessPoint(ap)->GetRecord().authRequests, 1u);
        const std::vector<RxView> answers = DeliveredAuthentications();
        for (const RxView& v : answers) {
            EXPECT_EQ(sim::air::MacAt(v.frame.data() + 4), kOwn);
            EXPECT_EQ(v.channelByte, 6);
        }
        EXPECT_EQ(answers.size(), 1u) << "the access point's answer reached the host";
        host_.onEvent = nullptr;
        engine_.reset();
        world_.reset();
    }
}

// The host aborts its scan, is granted channel 6 (reported as the command arrives) and sends there at
// once, while the engine's queued work has not run yet (held here behind a gate). The abort took the
// radio home as it arrived: the access point's answer reaches the host, and the scan done follows.
TEST_F(ScanEngineTest, AnAbortTakesTheRadioHomeAsItArrivesAheadOfTheEnginesQueuedWork)
{
    for (const Generation g : {Generation::Second, Generation::Third}) {
        SCOPED_TRACE(g == Generation::Third ? "third" : "second");
        Make(g);
        host_.frames.clear();
        host_.events.clear();
        const bool third = g == Generation::Third;
        auto grant = [&](uint8_t token) {  // channel 6 of band 1
            if (third) {
                Bytes value(20, 0);  // BSS 0, token, primary, offset, band, ...
                value[1] = token;
                value[2] = 6;
                value[4] = 1;
                engine_->TakeUnified(Unified(0x27, {0, 0, 0, 0}, {{0x00, value}}), identity_);
            } else {
                Bytes request(24, 0);  // BSS 0, token, request, primary, offset 0, band
                request[1] = token;
                request[3] = 6;
                request[5] = 1;
                engine_->TakeLegacy(Legacy(0x1C, request), identity_);
            }
        };
        grant(1);
        AdvanceUs(0);
        StartScanOf1611(third);
        AdvanceMs(5);
        ASSERT_TRUE(engine_->Scanning());
        std::promise<void> open;
        std::shared_future<void> gate = open.get_future().share();
        engine_->Timeline().At(kshim::host::ClockNow(), [gate](int64_t) { gate.wait(); });
        if (third) {
            engine_->TakeUnified(Unified(0x16, {9, 0, 0, 0}, {{0x02, {0, 0, 0, 0}}}), identity_);
        } else {
            engine_->TakeLegacy(Legacy(0x1B, {9, 0, 0, 0}), identity_);
        }
        EXPECT_FALSE(engine_->Scanning());
        grant(2);
        const Mac ap = M("02:00:00:00:06:01");
        Bytes auth = sim::air::MgmtHeader(sim::air::kFcAuth, ap, kOwn, ap, 7);
        auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});  // open system, sequence 1, status 0
        ASSERT_TRUE(engine_->SendFrame(auth));
        open.set_value();
        AdvanceMs(20);
        EXPECT_EQ(world_->FindAccessPoint(ap)->GetRecord().authRequests, 1u);
        const std::vector<RxView> answers = DeliveredAuthentications();
        for (const RxView& v : answers) {
            EXPECT_EQ(v.channelByte, 6);
        }
        EXPECT_EQ(answers.size(), 1u) << "the access point's answer reached the host";
        const ScanEngineRecord r = engine_->Record();
        EXPECT_EQ(r.aborts, (std::vector<uint8_t>{9}));
        ASSERT_EQ(r.scans.size(), 1u);
        EXPECT_TRUE(r.scans[0].aborted);
        const std::vector<Bytes> events = host_.Events();
        ASSERT_EQ(events.size(), 1u) << "the scan done";
        if (third) {
            EXPECT_EQ(events[0][44], 9);
            EXPECT_EQ(events[0][44 + 9], 1) << "aborted";
        } else {
            const Bytes p = LegacyPayload(events[0], 0x0D);
            EXPECT_EQ(p[0], 9);
            EXPECT_EQ(p[2], 1) << "aborted";
        }
        engine_.reset();
        world_.reset();
    }
}

TEST_F(ScanEngineTest, OnlyFramesForAGroupOrForTheChipsOwnAddressesReachTheHost)
{
    Make(Generation::Second, "");
    auto probeResponseTo = [](const Mac& to) {
        Bytes f = sim::air::MgmtHeader(sim::air::kFcProbeResp, to, M("02:00:00:00:77:01"), M("02:00:00:00:77:01"), 1);
        f.resize(36, 0);
        sim::air::PutElement(f, 0, B("x"));
        return f;
    };
    // An address the host gave a BSS (legacy BSS activation: BSS 1, active, own MAC index 0, address).
    const Mac other = M("02:aa:bb:cc:dd:ee");
    Bytes activate(12, 0);
    activate[0] = 1;
    activate[1] = 1;
    std::copy(other.begin(), other.end(), activate.begin() + 4);
    Send(0x11, activate);
    world_->AddFrames({{{Band::B2G4, 6}, -50, probeResponseTo(kOwn)},
                       {{Band::B2G4, 6}, -50, probeResponseTo(other)},
                       {{Band::B2G4, 6}, -50, probeResponseTo(M("02:00:00:00:00:99"))},
                       {{Band::B2G4, 6}, -50, probeResponseTo(sim::air::kBroadcast)}});
    ScanV2 scan;
    scan.channels = {{1, 6}};
    scan.type = 0;
    Send(0x03, scan.Payload());
    AdvanceMs(200);
    std::vector<Mac> to;
    for (const RxView& v : Delivered()) {
        to.push_back(sim::air::MacAt(v.frame.data() + 4));
    }
    EXPECT_EQ(to, (std::vector<Mac>{kOwn, other, sim::air::kBroadcast}));
    EXPECT_EQ(engine_->Record().framesFiltered, 1u);
}

// The host gives a BSS or an own-MAC index an address and at once sends a frame whose answer comes
// to it: the radio answers to the address as the command is taken, before the engine's own work
// (held here behind an item of the engine's timeline that waits) comes to it, in both generations'
// commands.
TEST_F(ScanEngineTest, AnAddressTheHostHasJustGivenTakesItsAnswersBeforeTheEnginesQueuedWorkRuns)
{
    const Mac given = M("02:aa:bb:cc:dd:ee");
    for (const Generation g : {Generation::Second, Generation::Third}) {
        SCOPED_TRACE(g == Generation::Third ? "third" : "second");
        Make(g, "");
        host_.frames.clear();
        Bytes grant(24, 0);  // BSS 0, token 1, request, primary 6, offset 0, band 1
        grant[1] = 1;
        grant[3] = 6;
        grant[5] = 1;
        Send(0x1C, grant);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        engine_->Timeline().At(kshim::host::ClockNow(), [released](int64_t) { released.wait(); });
        if (g == Generation::Third) {
            // Unified device information of own-MAC index 1, tag 0: active, a byte, the address.
            Bytes value(8, 0);
            value[0] = 1;
            std::copy(given.begin(), given.end(), value.begin() + 2);
            engine_->TakeUnified(Unified(0x01, {1, 0, 0, 0}, {{0x00, value}}), identity_);
        } else {
            Bytes activate(12, 0);  // BSS 1, active, own MAC index 0, the address
            activate[0] = 1;
            activate[1] = 1;
            std::copy(given.begin(), given.end(), activate.begin() + 4);
            engine_->TakeLegacy(Legacy(0x11, activate), identity_);
        }
        const Mac peer = M("02:00:00:00:77:01");
        Bytes answer = sim::air::MgmtHeader(sim::air::kFcAction, given, peer, peer, 3);
        answer.insert(answer.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, 2, 9});
        world_->Air().Transmit(nullptr, {Band::B2G4, 6}, kshim::host::ClockNow(), answer);
        EXPECT_EQ(engine_->Record().framesFiltered, 0u);
        release.set_value();
        AdvanceMs(1);
        const std::vector<RxView> delivered = Delivered();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(sim::air::MacAt(delivered[0].frame.data() + 4), given);
        engine_.reset();
        world_.reset();
    }
}

// The host's own BSS on channel 1 beside the home channel 6 (one band): once the host has given both
// quotas (chip-configuration texts, in either generation's command) the radio shares its time, the
// BSS's 20 ms first, then home's 30 ms. It hears each channel only in its share; the BSS is away from
// its 5 ms margin before the radio leaves until it is back, as its absence windows say; a frame for
// home given in the BSS's share waits for home's, one of the BSS given inside its margin waits for
// the BSS's next share. The sharing ends when the BSS joins home's channel.
TEST_F(ScanEngineTest, AnOwnBssOnAnotherChannelOfHomesBandSharesTheRadiosTimeByTheQuotas)
{
    const std::string world = std::string(kTestWorld) +
                              "[[ap]]\nssid = \"Corner\"\nbssid = \"02:00:00:00:01:01\"\nband = \"2.4\"\nchannel = 1\n";
    const Channel one{Band::B2G4, 1};
    const Channel six{Band::B2G4, 6};
    const Mac group = M("02:0d:00:00:30:31");
    const Mac coffee = M("02:00:00:00:06:01");
    const Mac corner = M("02:00:00:00:01:01");
    for (const Generation g : {Generation::Second, Generation::Third}) {
        SCOPED_TRACE(g == Generation::Third ? "third" : "second");
        Make(g, world.c_str());
        host_.frames.clear();
        sim::fw::OwnAbsence absence;
        engine_->SetOwnAbsence(&absence);
        engine_->SetHome(six);
        engine_->SetOwnBss({{group, one}});
        Text("MccP2pGoQuotaTimeInUs 20000");
        Text("CnmAbsenceMarginInUs 5000");
        EXPECT_TRUE(engine_->Record().sharings.empty()) << "one quota is not enough";
        EXPECT_TRUE(engine_->Hears(six, kshim::host::ClockNow()));
        EXPECT_FALSE(engine_->Hears(one, kshim::host::ClockNow()));
        Text("MccStaQuotaTimeInUs 30000");
        const ScanEngineRecord r = engine_->Record();
        EXPECT_EQ(r.ownerQuotaUs, 20000u);
        EXPECT_EQ(r.stationQuotaUs, 30000u);
        EXPECT_EQ(r.absenceMarginUs, 5000u);
        ASSERT_EQ(r.sharings.size(), 1u);
        EXPECT_EQ(r.sharings[0].owner, one);
        EXPECT_EQ(r.sharings[0].station, six);
        const int64_t anchor = r.sharings[0].anchor;
        const std::optional<sim::fw::AbsenceWindows> w = absence.Windows();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->start, anchor + 15 * kOneMs);
        EXPECT_EQ(w->duration, 35 * kOneMs);
        EXPECT_EQ(w->interval, 50 * kOneMs);
        EXPECT_EQ(w->count, 255);
        // Which channel the radio hears, by the time in the cycle (ms).
        for (const int64_t ms : {0, 19, 20, 49, 50, 69, 70}) {
            const bool owners = ms % 50 < 20;
            EXPECT_EQ(engine_->Hears(one, anchor + ms * kOneMs), owners) << ms;
            EXPECT_EQ(engine_->Hears(six, anchor + ms * kOneMs), !owners) << ms;
        }
        // An authentication to the access point at home given 2 ms into the BSS's share goes at the start of
        // home's share (its answer comes a few ms later, while the radio is still there, and reaches the
        // host); one of the BSS to the access point on its channel given 17 ms in (inside the margin) goes
        // at the BSS's next share.
        AdvanceMs(2);
        Bytes toCoffee = sim::air::MgmtHeader(sim::air::kFcAuth, coffee, kOwn, coffee, 7);
        toCoffee.insert(toCoffee.end(), {0, 0, 1, 0, 0, 0});
        ASSERT_TRUE(engine_->SendFrame(toCoffee));
        AdvanceMs(15);
        Bytes toCorner = sim::air::MgmtHeader(sim::air::kFcAuth, corner, group, corner, 8);
        toCorner.insert(toCorner.end(), {0, 0, 1, 0, 0, 0});
        ASSERT_TRUE(engine_->SendFrame(toCorner));
        AdvanceMs(100);
        const sim::air::AccessPoint::Record atCoffee = world_->FindAccessPoint(coffee)->GetRecord();
        const sim::air::AccessPoint::Record atCorner = world_->FindAccessPoint(corner)->GetRecord();
        ASSERT_EQ(atCoffee.sent.size(), 1u);
        ASSERT_EQ(atCorner.sent.size(), 1u);
        EXPECT_GE(atCoffee.sent[0].time - anchor, 20 * kOneMs);
        EXPECT_LT(atCoffee.sent[0].time - anchor, 25 * kOneMs);
        EXPECT_GE(atCorner.sent[0].time - anchor, 50 * kOneMs);
        EXPECT_LT(atCorner.sent[0].time - anchor, 55 * kOneMs);
        EXPECT_EQ(engine_->Record().heldForAbsence, 2u);
        size_t answers = 0;
        for (const RxView& v : Delivered()) {
            answers += sim::air::Le16(v.frame.data()) == sim::air::kFcAuth ? 1 : 0;
        }
        EXPECT_EQ(answers, 1u) << "the answer at home reached the host";
        // The BSS joins home's channel: no more sharing, no more absences, home heard all the time.
        engine_->SetOwnBss({{group, six}});
        EXPECT_FALSE(absence.Windows());
        EXPECT_TRUE(engine_->Hears(six, anchor + 160 * kOneMs));
        engine_.reset();
        world_.reset();
    }
}

// An access point on channel 6 that announces at 250 ms a switch to 11 in three beacons.
constexpr const char* kCoffeeShopSwitchesTo11 = R"(
[[ap]]
ssid = "CoffeeShop"
bssid = "02:00:00:00:06:01"
band = "2.4"
channel = 6
tbtt_offset = 30
[[ap.event]]
at_ms = 250
action = "switch"
channel = 11
count = 3
)";

TEST_F(ScanEngineTest, AWatchedBssIsFollowedAtTheBeaconTimeItsSwitchCountEndsAndFramesToItWaitUntilItIsHeardThere)
{
    const char* world = kCoffeeShopSwitchesTo11;
    const Channel six{Band::B2G4, 6};
    const Channel eleven{Band::B2G4, 11};
    const Mac coffee = M("02:00:00:00:06:01");
    const auto auth = [&](uint16_t seq) {
        Bytes f = sim::air::MgmtHeader(sim::air::kFcAuth, coffee, kOwn, coffee, static_cast<uint16_t>(seq << 4));
        f.insert(f.end(), {0, 0, 1, 0, 0, 0});
        return f;
    };
    // The radio stays at home until the count ends; or a channel grant takes it to the new channel as
    // soon as the switch is announced, before the access point is there.
    for (const bool grantedEarly : {false, true}) {
        SCOPED_TRACE(grantedEarly ? "granted early" : "following the count");
        Make(Generation::Second, world);
        int64_t moved = 0;
        ASSERT_NO_FATAL_FAILURE(WatchUntilTheSwitchIsAnnounced(coffee, six, &moved));
        if (grantedEarly) {
            engine_->SetHome(eleven);
        }
        ASSERT_TRUE(engine_->SendFrame(auth(1)));
        ASSERT_TRUE(engine_->SendFrame(auth(2)));
        AdvanceMs(500);
        const ScanEngineRecord r = engine_->Record();
        ASSERT_TRUE(r.home);
        EXPECT_EQ(*r.home, eleven);
        const std::vector<sim::air::AccessPoint::Sent> answers = world_->FindAccessPoint(coffee)->GetRecord().sent;
        ASSERT_EQ(answers.size(), 2u) << "each authentication reached the access point once";
        if (grantedEarly) {
            // Both waited for the access point's first beacon on 11 and went then, in order.
            EXPECT_EQ(r.heldForSwitch, 2u);
            EXPECT_EQ(answers[0].channel, eleven);
            EXPECT_GE(answers[0].time, moved);
            EXPECT_LE(answers[0].time, answers[1].time);
        } else {
            // Answered on 6; the radio followed at the beacon time the count ended at, not before.
            EXPECT_EQ(r.heldForSwitch, 0u);
            EXPECT_EQ(answers[0].channel, six);
            ASSERT_EQ(r.switches.size(), 1u);
            EXPECT_EQ(r.switches[0].to, eleven);
            EXPECT_EQ(r.switches[0].at, moved);
        }
        engine_.reset();
        world_.reset();
    }
}

// What the chip sends on the air, with its time and channel.
struct SentFrames : sim::air::CaptureSink {
    struct Sent {
        int64_t time = 0;
        Channel channel;
        Bytes frame;
    };
    void Captured(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signal) override
    {
        std::lock_guard<std::mutex> lock(m);
        if (!signal) {
            frames.push_back({time, c, frame});
        }
    }
    std::vector<Sent> Take()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::move(frames);
    }
    std::mutex m;
    std::vector<Sent> frames;
};

std::shared_ptr<SentFrames> ScanEngineTest::MakeCapturingTheAir()
{
    Make(Generation::Second, "");
    auto sent = std::make_shared<SentFrames>();
    world_->Air().SetCapture(sent);
    return sent;
}

// The access point leaves channel 6 one TU before the beacon time its count ends at, where the radio
// follows it: a frame to it that goes on 6 in between is not acknowledged. The device sends it again,
// as a retry, on 11 once the access point is heard there; it reaches the access point once.
TEST_F(ScanEngineTest, AFrameToAFollowedBssThatWentOnItsOldChannelAfterItLeftGoesAgainOnTheNewOne)
{
    const Channel six{Band::B2G4, 6};
    const Channel eleven{Band::B2G4, 11};
    const Mac coffee = M("02:00:00:00:06:01");
    Make(Generation::Second, kCoffeeShopSwitchesTo11);
    auto sent = std::make_shared<SentFrames>();
    world_->Air().SetCapture(sent);
    int64_t moved = 0;
    ASSERT_NO_FATAL_FAILURE(WatchUntilTheSwitchIsAnnounced(coffee, six, &moved));
    // 900 us before the count's end: the access point left 124 us ago, the radio is still on 6.
    AdvanceUs((moved - kshim::host::ClockNow()) / 10 - 900);
    Bytes auth = sim::air::MgmtHeader(sim::air::kFcAuth, coffee, kOwn, coffee, static_cast<uint16_t>(1 << 4));
    auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
    ASSERT_TRUE(engine_->SendFrame(auth));
    AdvanceMs(500);
    const ScanEngineRecord r = engine_->Record();
    EXPECT_EQ(r.unheardKept, 1u);
    EXPECT_EQ(r.heldForSwitch, 1u);
    const std::vector<sim::air::AccessPoint::Sent> answers = world_->FindAccessPoint(coffee)->GetRecord().sent;
    ASSERT_EQ(answers.size(), 1u) << "the authentication reached the access point once";
    EXPECT_EQ(answers[0].channel, eleven);
    EXPECT_GE(answers[0].time, moved);
    // On the air: the authentication on 6, then again on 11 with the Retry bit.
    std::vector<std::pair<uint8_t, uint8_t>> air;  // channel, Retry bit
    for (const SentFrames::Sent& f : sent->Take()) {
        if ((sim::air::Le16(f.frame.data()) & 0x00FC) == sim::air::kFcAuth) {
            air.emplace_back(f.channel.number, f.frame[1] & 0x08);
        }
    }
    EXPECT_EQ(air, (std::vector<std::pair<uint8_t, uint8_t>>{{6, 0}, {11, 0x08}}));
}

// A watched BSS switches from channel 6 to 11 and the host's grant takes the radio there first: the
// frames the device gives for the BSS wait for its first beacon on 11. The device's own thread (its
// doorbell) goes on giving frames, one after another, from just before that beacon until after the frames
// that waited went: every frame goes on the air once, in the order given, since a receiver drops a
// protected frame whose packet number is below one it already took. Each round meets the threads at
// another moment.
TEST_F(ScanEngineTest, FramesGivenWhileTheFramesThatWaitedForASwitchedBssGoFollowThemOnTheAir)
{
    const char* world = kCoffeeShopSwitchesTo11;
    const Channel six{Band::B2G4, 6};
    const Channel eleven{Band::B2G4, 11};
    const Mac coffee = M("02:00:00:00:06:01");
    // Data frames to the access point (To-DS), numbered in their body.
    const auto data = [&](uint16_t n) {
        Bytes f = sim::air::MgmtHeader(0x0108, coffee, kOwn, coffee, static_cast<uint16_t>(n << 4));
        f.push_back(static_cast<uint8_t>(n & 0xFF));
        f.push_back(static_cast<uint8_t>(n >> 8));
        return f;
    };
    // The chip's frames to the access point in the order they went on the air, and how many went.
    struct ToAccessPoint : SentFrames {
        explicit ToAccessPoint(const Mac& ap) : ap(ap) {}
        void Captured(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signal) override
        {
            if (!signal && frame.size() >= 26 && sim::air::MacAt(frame.data() + 4) == ap) {
                SentFrames::Captured(frame, c, time, signal);
                ++count;
            }
        }
        Mac ap;
        std::atomic<size_t> count{0};
    };
    constexpr uint32_t kWaiting = 200;
    constexpr uint32_t kMostGiven = 20000;  // by the device's thread
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Make(Generation::Second, world);
        auto sent = std::make_shared<ToAccessPoint>(coffee);
        world_->Air().SetCapture(sent);
        int64_t moved = 0;
        ASSERT_NO_FATAL_FAILURE(WatchUntilTheSwitchIsAnnounced(coffee, six, &moved));
        engine_->SetHome(eleven);
        for (uint32_t n = 0; n < kWaiting; ++n) {
            ASSERT_TRUE(engine_->SendFrame(data(static_cast<uint16_t>(n))));
        }
        AdvanceUs((moved - kshim::host::ClockNow()) / 10 - 1000);
        ASSERT_EQ(engine_->Record().heldForSwitch, kWaiting);
        ASSERT_EQ(sent->count, 0u) << "sent before the access point was on 11";
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> given{kWaiting};
        std::thread doorbell([&] {
            for (uint32_t n = kWaiting; n < kWaiting + kMostGiven && !stop; ++n) {
                (void)engine_->SendFrame(data(static_cast<uint16_t>(n)));
                given = n + 1;
            }
        });
        while (given == kWaiting) {
            std::this_thread::yield();
        }
        for (int step = 0; step < 20000 && sent->count == 0; ++step) {
            AdvanceUs(100);
        }
        const bool released = sent->count != 0;
        const uint32_t atRelease = given;
        while (released && given < atRelease + 50 && given < kWaiting + kMostGiven) {
            std::this_thread::yield();
        }
        stop = true;
        doorbell.join();
        ASSERT_TRUE(released) << "the access point was never heard on 11";
        // The radio gives its held data frames to the air one by one as their turn nears: time runs
        // until every frame given has gone.
        for (int step = 0; step < 100 && sent->count < given.load(); ++step) {
            AdvanceMs(100);
        }
        std::vector<int> order;
        for (const SentFrames::Sent& f : sent->Take()) {
            EXPECT_EQ(f.channel, eleven);
            order.push_back(f.frame[24] | (f.frame[25] << 8));
        }
        ASSERT_EQ(order.size(), given.load());
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(order[i], static_cast<int>(i)) << "the frame on the air at " << i << " of " << order.size();
        }
        engine_.reset();
        world_.reset();
    }
}

// A client of the host's group owner (BSS 1 on channel 6) says with the power-management bit of its
// frames to the owner that it dozes: the frames the host gives for it meanwhile wait, and go as the
// client's frame with the bit clear is heard (data, or management: a client that comes back to join),
// in the order given, before one the host gives after. The bit of a frame to another BSS, or of a
// four-address frame, changes nothing.
TEST_F(ScanEngineTest, FramesToADozingPeerOfAnOwnBssWaitUntilItWakesAndGoInOrder)
{
    const Channel six{Band::B2G4, 6};
    const Mac group = M("02:aa:bb:cc:dd:ee");
    const Mac client = M("02:00:00:00:77:01");
    const std::shared_ptr<SentFrames> sent = StartOwnGroupOn6Capturing(group);
    // A null data frame of the client: To-DS, the power-management bit as given.
    const auto null = [&](const Mac& to, bool dozes, uint8_t fromDs = 0) {
        world_->Air().Transmit(nullptr, six, kshim::host::ClockNow(), ClientNull(to, client, dozes, fromDs));
        AdvanceMs(1);
    };
    const auto toClient = [&](uint8_t n) {
        Bytes f = sim::air::MgmtHeader(0x0208, client, group, group, n);  // data, From-DS
        f.push_back(n);
        ASSERT_TRUE(engine_->SendFrame(f));
    };
    const auto numbers = [&] {
        std::vector<int> out;
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) == client) {
                out.push_back(f.frame.back());
            }
        }
        return out;
    };
    toClient(1);
    EXPECT_EQ(numbers(), (std::vector<int>{1}));
    null(M("02:00:00:00:06:01"), true);  // to another BSS
    null(group, true, 0x02);            // four addresses: not a client's frame to its owner
    toClient(2);
    EXPECT_EQ(numbers(), (std::vector<int>{2}));
    null(group, true);
    toClient(3);
    toClient(4);
    AdvanceMs(50);
    EXPECT_TRUE(numbers().empty()) << "sent to a dozing client";
    null(group, true);  // dozing still
    toClient(5);
    EXPECT_TRUE(numbers().empty());
    null(group, false);
    toClient(6);
    AdvanceMs(2);  // 6 goes once the air is free behind 3-5 (424 us each at 1 Mb/s)
    EXPECT_EQ(numbers(), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(engine_->Record().heldForDozing, 3u);
    // A client that left dozing and comes back to join again is awake: its authentication says so.
    null(group, true);
    toClient(7);
    Bytes auth = sim::air::MgmtHeader(sim::air::kFcAuth, group, client, group, 9);
    auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
    world_->Air().Transmit(nullptr, six, kshim::host::ClockNow(), auth);
    AdvanceMs(1);
    EXPECT_EQ(numbers(), (std::vector<int>{7}));
}

// A client of the host's group owner (BSS 1 on channel 6) that sends its doze as its owner's frame is
// taken for the air: the doze goes on the air right ahead of the frame, after the owner had looked
// whether the client dozes, and the client's radio has left when the frame goes (its owner is told that
// it did not hear it). The owner sends that frame again, marked as a retry, as the client wakes, ahead of
// the frame given while it dozed: the client hears each frame once, in the order given.
TEST_F(ScanEngineTest, AFrameThatWentBehindItsClientsDozeUnheardGoesAgainAsTheClientWakes)
{
    const Mac group = M("02:aa:bb:cc:dd:ee");
    const Mac client = M("02:00:00:00:77:01");
    const std::shared_ptr<SentFrames> sent = StartOwnGroupOn6Capturing(group);
    // The client: on channel 6 but from the end of its doze to the end of its wake. Armed, it sends its
    // doze as the next frame on the air reaches it, 500 us before that frame's start (the air is idle).
    struct Client : sim::air::Party {
        Client(sim::air::Medium& air, const Mac& self, const Mac& owner) : air(air), self(self), owner(owner) { air.Join(this); }
        ~Client() override { air.Leave(this); }
        bool Hears(Channel c, int64_t t) const override
        {
            if (c != Channel{Band::B2G4, 6}) {
                return false;
            }
            if (dozeOnNext && !dozedUntil) {
                dozedUntil = air.TransmitFixed(const_cast<Client*>(this), c, kshim::host::ClockNow() - 5000,
                                               ClientNull(owner, self, true));
            }
            return !dozedUntil || t <= *dozedUntil || (wokeAt && t > *wokeAt);
        }
        bool Owns(const Mac& address) const override { return address == self; }
        void Receive(const Bytes& frame, const sim::air::Reception&) override
        {
            if (frame.size() > 24 && sim::air::MacAt(frame.data() + 4) == self && sim::air::FrameType(sim::air::Le16(frame.data())) == 2) {
                heard.push_back(frame.back());
            }
        }
        void Wake()
        {
            wokeAt = air.Transmit(this, Channel{Band::B2G4, 6}, kshim::host::ClockNow(), ClientNull(owner, self, false));
        }
        sim::air::Medium& air;
        Mac self;
        Mac owner;
        bool dozeOnNext = false;
        mutable std::optional<int64_t> dozedUntil;
        std::optional<int64_t> wokeAt;
        std::vector<int> heard;
    };
    Client peer(world_->Air(), client, group);
    const auto toClient = [&](uint8_t n) {
        Bytes f = sim::air::MgmtHeader(0x0208, client, group, group, static_cast<uint16_t>(n << 4));  // data, From-DS
        f.push_back(n);
        ASSERT_TRUE(engine_->SendFrame(f));
    };
    // The frames to the client on the air: number, and whether it went as a retry.
    const auto onAir = [&] {
        std::vector<std::pair<int, bool>> out;
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) == client && sim::air::FrameType(sim::air::Le16(f.frame.data())) == 2) {
                out.emplace_back(f.frame.back(), (f.frame[1] & 0x08) != 0);
            }
        }
        return out;
    };
    toClient(1);
    AdvanceMs(1);
    EXPECT_EQ(peer.heard, (std::vector<int>{1}));
    peer.dozeOnNext = true;
    toClient(2);
    ASSERT_TRUE(peer.dozedUntil.has_value()) << "the doze never fell on the frame";
    toClient(3);  // given while the client dozes: it waits
    AdvanceMs(20);
    EXPECT_EQ(peer.heard, (std::vector<int>{1})) << "heard while it dozed";
    peer.Wake();
    AdvanceMs(5);
    EXPECT_EQ(peer.heard, (std::vector<int>{1, 2, 3})) << "every frame once, in the order given";
    EXPECT_EQ(onAir(), (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {2, true}, {3, false}}));
    EXPECT_EQ(engine_->Record().heldForDozing, 2u);
}

// The host's group owner is away 10-40 ms (its notice of absence): a frame for its client given then
// waits for the absence's end. The client's doze comes to it just before the absence (its null frame's
// time), after the frame was given: at the absence's end the frame waits on until the client wakes.
TEST_F(ScanEngineTest, AFrameHeldForTheOwnersAbsenceWaitsOnWhenItsClientDozedJustBeforeIt)
{
    const Channel six{Band::B2G4, 6};
    const Mac group = M("02:aa:bb:cc:dd:ee");
    const Mac client = M("02:00:00:00:77:01");
    const std::shared_ptr<SentFrames> sent = MakeCapturingTheAir();
    sim::fw::OwnAbsence absence;
    const int64_t t0 = StartOwnGroupAwayFrom10To40Ms(group, six, &absence);
    const auto null = [&](int64_t at, bool dozes) {
        world_->Air().Transmit(nullptr, six, at, ClientNull(group, client, dozes));
    };
    const auto toClient = [&](uint8_t n) {
        Bytes f = sim::air::MgmtHeader(0x0208, client, group, group, n);  // data, From-DS
        f.push_back(n);
        ASSERT_TRUE(engine_->SendFrame(f));
    };
    const auto numbers = [&] {
        std::vector<std::pair<int, int64_t>> out;  // the frame's number, ms after t0
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) == client) {
                out.emplace_back(f.frame.back(), (f.time - t0) / kOneMs);
            }
        }
        return out;
    };
    toClient(1);
    EXPECT_EQ(numbers(), (std::vector<std::pair<int, int64_t>>{{1, 0}}));
    AdvanceMs(15);
    toClient(2);
    null(t0 + 10 * kOneMs - 4160 - 1, true);  // its last bit just before the absence (416 us at 1 Mb/s)
    AdvanceMs(30);
    EXPECT_TRUE(numbers().empty()) << "sent to a dozing client as the owner's absence ended";
    null(kshim::host::ClockNow(), false);
    AdvanceMs(1);
    EXPECT_EQ(numbers(), (std::vector<std::pair<int, int64_t>>{{2, 45}}));
    EXPECT_EQ(engine_->Record().heldForDozing, 1u);
}

// The host's group owner is away 10-40 ms of every 100 ms. A frame for its client goes only where its
// whole air time lies outside an absence (25 bytes and the FCS at 1 Mb/s: 424 us): one that would run
// into the absence by 100 ns waits with one given inside it until the absence ends, and the chip says
// it left the air then. Its own beacons go at their time whatever the air holds.
TEST_F(ScanEngineTest, AFrameThatWouldRunIntoTheOwnersAbsenceWaitsUntilItEndsAndBeaconsKeepTheirTime)
{
    const Channel six{Band::B2G4, 6};
    const Mac group = M("02:aa:bb:cc:dd:ee");
    const Mac client = M("02:00:00:00:77:01");
    const std::shared_ptr<SentFrames> sent = MakeCapturingTheAir();
    sim::fw::OwnAbsence absence;
    const int64_t t0 = StartOwnGroupAwayFrom10To40Ms(group, six, &absence);
    struct Row {
        const char* what;
        int64_t given;  // after t0, 100 ns units
        int64_t start;  // on the air
    };
    const Row rows[] = {
        {"its last bit as the absence starts", 10 * kOneMs - 4240, 10 * kOneMs - 4240},
        {"100 ns into the absence", 10 * kOneMs - 4239, 40 * kOneMs},
        {"inside it", 20 * kOneMs, 40 * kOneMs + 4240},
    };
    uint8_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kshim::host::ClockAdvance(t0 + row.given - kshim::host::ClockNow());
        Bytes f = sim::air::MgmtHeader(0x0208, client, group, group, ++n);  // data, From-DS
        f.push_back(n);
        int64_t leftAt = 0;
        ASSERT_TRUE(engine_->SendFrame(f, &leftAt));
        EXPECT_EQ(leftAt - t0, row.start + 4240) << "its transmit-done";
    }
    AdvanceMs(40);
    std::vector<int64_t> starts;
    for (const SentFrames::Sent& f : sent->Take()) {
        if (sim::air::MacAt(f.frame.data() + 4) == client) {
            starts.push_back(f.time - t0);
        }
    }
    ASSERT_EQ(starts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(starts[i], rows[i].start) << rows[i].what;
    }
    // A beacon at its time while another party's frame holds the air.
    const int64_t busy = kshim::host::ClockNow();
    world_->Air().Transmit(nullptr, six, busy, Bytes(1500, 0x08));
    Bytes beacon = sim::air::MgmtHeader(sim::air::kFcBeacon, sim::air::kBroadcast, group, group, 0);
    beacon.resize(60, 0);
    ASSERT_TRUE(engine_->SendFrameOn(six, busy + 10 * kOneMs, beacon));
    const std::vector<SentFrames::Sent> beacons = sent->Take();
    ASSERT_EQ(beacons.size(), 1u);
    EXPECT_EQ(beacons[0].time, busy + 10 * kOneMs) << "inside the other frame's 12.2 ms";
}

// A client of a group owner on channel 6 and a station of an access point on channel 1 share the radio
// (the client's 60 ms, then the station's 40 ms). The station leaves while the radio is in the station's
// share, with the last grant on either channel: the radio stays with the group, on its channel, from
// that moment. A frame the host gives for the owner at once goes out on channel 6 then, and a frame of
// the owner is heard there, while the engine's queued work has not run yet (held here behind a gate,
// as a busy host may leave it); the client's wake to its owner follows there.
TEST_F(ScanEngineTest, AsTheStationBesideAClientLeavesTheRadioIsOnTheGroupsChannelAtOnce)
{
    const Channel one{Band::B2G4, 1};
    const Channel six{Band::B2G4, 6};
    struct Row {
        Generation generation;
        Channel lastGrant;
    };
    const Row rows[] = {{Generation::Second, one}, {Generation::Second, six}, {Generation::Third, one}, {Generation::Third, six}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.generation == Generation::Third ? "third" : "second") + ", last grant " +
                     std::to_string(row.lastGrant.number));
        auto sent = std::make_shared<SentFrames>();
        const int64_t anchor = ClientSharing(row.generation, row.lastGrant, sent);
        ASSERT_NE(anchor, 0);
        std::mutex heardMutex;
        std::vector<int> heard;  // the channels the radio heard the owner's data frames on
        engine_->SetDataHandler([&](const Bytes& frame, const sim::air::Reception& rx) {
            if (sim::air::MacAt(frame.data() + 10) == kGroupOwner) {
                std::lock_guard<std::mutex> lock(heardMutex);
                heard.push_back(rx.channel.number);
            }
        });
        AdvanceUs((anchor + 70 * kOneMs - kshim::host::ClockNow()) / 10);
        ASSERT_FALSE(engine_->Hears(six, kshim::host::ClockNow())) << "in the station's share";
        (void)sent->Take();

        std::promise<void> open;
        std::shared_future<void> gate = open.get_future().share();
        engine_->Timeline().At(kshim::host::ClockNow(), [gate](int64_t) { gate.wait(); });
        const int64_t left = kshim::host::ClockNow();
        engine_->SetBeaconWatches({{1, kGroupOwner, 100, six}});
        Bytes toOwner = sim::air::MgmtHeader(0x0108, kGroupOwner, kOwn, kGroupOwner, 1);  // data, To-DS
        toOwner.push_back(0x72);
        ASSERT_TRUE(engine_->SendFrame(toOwner));
        Bytes fromOwner = sim::air::MgmtHeader(0x0208, kOwn, kGroupOwner, kGroupOwner, 2);  // data, From-DS
        fromOwner.push_back(0x73);
        world_->Air().Transmit(nullptr, six, left, fromOwner);
        open.set_value();
        AdvanceMs(5);

        size_t data = 0;
        size_t wakes = 0;
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) != kGroupOwner) {
                continue;
            }
            if (f.frame[0] == 0x08) {
                ++data;
                EXPECT_EQ(f.channel.number, 6) << "the client's frame to its owner";
                EXPECT_EQ(f.time, left) << "it went as the host gave it";
            } else if (f.frame[0] == 0x48) {
                ++wakes;
                EXPECT_EQ(f.channel.number, 6);
                EXPECT_EQ(f.frame[1] & 0x10, 0) << "the client's null frame says it is awake";
            }
        }
        EXPECT_EQ(data, 1u);
        EXPECT_EQ(wakes, 1u);
        {
            std::lock_guard<std::mutex> lock(heardMutex);
            EXPECT_EQ(heard, (std::vector<int>{6})) << "the owner's frame heard";
        }
        engine_->SetDataHandler(nullptr);
        engine_.reset();
        world_.reset();
    }
}

// A client's frame to its owner given while it is away (in the station's share), or at the very time its
// share ends or starts before the chip's turn (its null frame) comes to it, goes at the start of the client's share 0.1 ms after
// the null frame with the power-management bit clear, on the group's channel: the owner never sees a
// frame of a client it holds as dozing.
TEST_F(ScanEngineTest, AClientsFrameToItsOwnerGoesAfterTheNullFrameThatSaysItIsBack)
{
    struct Row {
        const char* when;
        int64_t givenMs;   // into the sharing
        bool aheadOfTurn;  // given from an item due with the client's turn, ahead of it
        int64_t wakeMs;    // the share start it waits for
    };
    const Row rows[] = {{"in the station's share", 70, false, 100},
                        {"as the client's share ends", 158, true, 200},
                        {"as the client's share starts", 200, true, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        auto sent = std::make_shared<SentFrames>();
        const int64_t anchor = ClientSharing(Generation::Second, {Band::B2G4, 1}, sent);
        ASSERT_NE(anchor, 0);
        Bytes toOwner = sim::air::MgmtHeader(0x0108, kGroupOwner, kOwn, kGroupOwner, 1);  // data, To-DS
        toOwner.push_back(0x72);
        const int64_t given = anchor + row.givenMs * kOneMs;
        if (row.aheadOfTurn) {
            engine_->Timeline().At(given, [&](int64_t) { EXPECT_TRUE(engine_->SendFrame(toOwner)); });
        }
        AdvanceUs((given - kshim::host::ClockNow()) / 10);
        if (!row.aheadOfTurn) {
            ASSERT_TRUE(engine_->SendFrame(toOwner));
        }
        AdvanceUs((anchor + (row.wakeMs + 5) * kOneMs - kshim::host::ClockNow()) / 10);
        std::vector<std::pair<char, int64_t>> seen;  // 'w' wake, 'd' doze, 'f' the frame; us into the sharing
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) != kGroupOwner || f.time < anchor + (row.wakeMs - 10) * kOneMs) {
                continue;
            }
            EXPECT_EQ(f.channel.number, 6);
            const char what = f.frame[0] == 0x48 ? ((f.frame[1] & 0x10) != 0 ? 'd' : 'w') : 'f';
            seen.emplace_back(what, (f.time - anchor) / 10);
        }
        // 0.1 ms after the null frame's start its 416 us on the air (192 us and 28 bytes at 1 Mb/s) go on:
        // the frame follows them.
        EXPECT_EQ(seen, (std::vector<std::pair<char, int64_t>>{{'w', row.wakeMs * 1000}, {'f', row.wakeMs * 1000 + 416}}));
        engine_.reset();
        world_.reset();
    }
}


// A client whose owner announces a notice of absence (30 ms of every 100 ms) sends its null frames to the
// owner only while the owner is there to hear them: a doze that would fall in the owner's absence goes
// just before the absence starts, a wake that would fall in it goes as it ends. Otherwise the owner,
// not hearing the doze, goes on sending to a client whose radio is on the station's channel.
TEST_F(ScanEngineTest, AClientTellsItsOwnerItDozesOrWakesOnlyWhileTheOwnerIsNotAbsent)
{
    const Channel six{Band::B2G4, 6};
    struct Row {
        Generation generation;
        int64_t absenceMs;  // into the sharing; 30 ms of every 100 ms from there
        int64_t frameAt;    // a frame to the owner given then, after the client's turn (0: none)
        // From the second cycle on (the first cycle's turns were planned before the beacon was heard):
        // 'd' doze, 'w' wake; 100 ns units into the sharing.
        std::vector<std::pair<char, int64_t>> expected;
    };
    const Row rows[] = {
        // The dozes at 158 and 258 ms fall in the absences from 140 and 240 ms: they go so that their last
        // bit is the owner's last moment there (a null frame is 416 us at 1 Mb/s: 192 us and 28 bytes).
        // A frame the host gives for the owner 100 ns before the absence, after the doze, waits for the
        // client's next share ('f'), behind its wake on the air.
        {Generation::Second, 40, 140 * kOneMs - 1, {{'w', 100 * kOneMs}, {'d', 140 * kOneMs - 4160}, {'w', 200 * kOneMs}, {'f', 200 * kOneMs + 4160}, {'d', 240 * kOneMs - 4160}}},
        {Generation::Third, 40, 140 * kOneMs - 1, {{'w', 100 * kOneMs}, {'d', 140 * kOneMs - 4160}, {'w', 200 * kOneMs}, {'f', 200 * kOneMs + 4160}, {'d', 240 * kOneMs - 4160}}},
        // The wakes at 100 and 200 ms fall in the absences 90-120 and 190-220 ms: they go as these end.
        {Generation::Second, 90, 0, {{'w', 120 * kOneMs}, {'d', 158 * kOneMs}, {'w', 220 * kOneMs}, {'d', 258 * kOneMs}}},
        {Generation::Third, 90, 0, {{'w', 120 * kOneMs}, {'d', 158 * kOneMs}, {'w', 220 * kOneMs}, {'d', 258 * kOneMs}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.generation == Generation::Third ? "third" : "second") + ", absent from " +
                     std::to_string(row.absenceMs) + " ms");
        auto sent = std::make_shared<SentFrames>();
        const int64_t anchor = ClientSharing(row.generation, {Band::B2G4, 1}, sent);
        ASSERT_NE(anchor, 0);
        // The owner's beacon with its notice of absence: one descriptor, without end, its start on the
        // owner's clock (the beacon's time stamp 0 when it is heard).
        const int64_t heard = kshim::host::ClockNow();
        const int64_t startUs = (anchor + row.absenceMs * kOneMs - heard) / 10;
        ASSERT_GE(startUs, 0);
        Bytes beacon = sim::air::MgmtHeader(sim::air::kFcBeacon, sim::air::kBroadcast, kGroupOwner, kGroupOwner, 1);
        beacon.resize(36, 0);
        sim::air::PutElement(beacon, 0, B("DIRECT-qz"));
        Bytes p2p = {0x50, 0x6F, 0x9A, 0x09, 12, 15, 0, 1, 0, 255};
        sim::air::PutLe32(p2p, 30000);   // duration (us)
        sim::air::PutLe32(p2p, 100000);  // interval (us)
        sim::air::PutLe32(p2p, static_cast<uint32_t>(startUs));
        sim::air::PutElement(beacon, sim::air::kEidVendor, p2p);
        world_->Air().TransmitFixed(nullptr, six, heard, beacon);  // a beacon at its time
        Bytes toOwner = sim::air::MgmtHeader(0x0108, kGroupOwner, kOwn, kGroupOwner, 1);  // data, To-DS
        toOwner.push_back(0x72);
        if (row.frameAt != 0) {
            kshim::host::ClockAdvance(anchor + row.frameAt - kshim::host::ClockNow());  // the client's turn runs
            EXPECT_TRUE(engine_->SendFrame(toOwner));
        }
        AdvanceUs((anchor + 290 * kOneMs - kshim::host::ClockNow()) / 10);
        std::vector<std::pair<char, int64_t>> seen;
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) != kGroupOwner || f.time < anchor + 100 * kOneMs) {
                continue;
            }
            EXPECT_EQ(f.channel.number, 6);
            const char what = f.frame[0] == 0x48 ? ((f.frame[1] & 0x10) != 0 ? 'd' : 'w') : 'f';
            seen.emplace_back(what, f.time - anchor);
        }
        EXPECT_EQ(seen, row.expected);
        engine_.reset();
        world_.reset();
    }
}

// The station beside a client tells its access point (on channel 1) that it dozes while the radio is with
// the group: a null frame with the power-management bit set as the sharing starts and 2 ms before each of
// its shares ends (after the last moment a frame of it may start), one with the bit clear as each starts
// (60 ms into the cycle); when the client leaves its group while the station dozes, one with the bit
// clear at once. Each on the station's channel, from the station's address, to its access point.
TEST_F(ScanEngineTest, TheStationBesideAClientTellsItsAccessPointItDozesWhileTheRadioIsWithTheGroup)
{
    for (const Generation generation : {Generation::Second, Generation::Third}) {
        SCOPED_TRACE(generation == Generation::Third ? "third" : "second");
        auto sent = std::make_shared<SentFrames>();
        const int64_t anchor = ClientSharing(generation, {Band::B2G4, 1}, sent);
        ASSERT_NE(anchor, 0);
        AdvanceUs((anchor + 250 * kOneMs - kshim::host::ClockNow()) / 10);
        const int64_t left = kshim::host::ClockNow();
        engine_->SetBeaconWatches({{0, kOffice, 100, Channel{Band::B2G4, 1}}});  // the client's connection ends
        AdvanceMs(5);
        std::vector<std::pair<char, int64_t>> seen;  // 'd' doze, 'w' wake; us into the sharing
        for (const SentFrames::Sent& f : sent->Take()) {
            if (sim::air::MacAt(f.frame.data() + 4) != kOffice) {
                continue;
            }
            EXPECT_EQ(f.channel.number, 1);
            ASSERT_EQ(f.frame.size(), 24u);
            EXPECT_EQ(f.frame[0], 0x48) << "null data";
            EXPECT_EQ(f.frame[1] & 0x03, 0x01) << "To-DS";
            EXPECT_EQ(sim::air::MacAt(f.frame.data() + 10), kOwn);
            EXPECT_EQ(sim::air::MacAt(f.frame.data() + 16), kOffice);
            seen.emplace_back((f.frame[1] & 0x10) != 0 ? 'd' : 'w', (f.time - anchor) / 10);
        }
        const std::vector<std::pair<char, int64_t>> expected = {{'d', 0},      {'w', 60000},  {'d', 98000},
                                                                {'w', 160000}, {'d', 198000}, {'w', (left - anchor) / 10}};
        EXPECT_EQ(seen, expected);
        engine_.reset();
        world_.reset();
    }
}

}  // namespace
}  // namespace airtest
