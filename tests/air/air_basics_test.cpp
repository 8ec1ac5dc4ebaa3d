// The air's building blocks: channels and their numbers, the element reader, the timeline on the
// manual and the automatic clock, and the medium's delivery rules.
#include "air_support.h"

#include <atomic>
#include <memory>

#include "air/medium.h"
#include "air/timeline.h"
#include "kshim/host/wait.h"
#include "support/eventually.h"

namespace airtest {
namespace {

using sim::air::Element;
using sim::air::ElementReader;

TEST(AirChannels, FrequenciesCentresAndOperatingClassesFollowTheBandPlans)
{
    struct Row {
        Band band;
        uint8_t channel;
        uint32_t mhz;
    } rows[] = {
        {Band::B2G4, 1, 2412},  {Band::B2G4, 13, 2472}, {Band::B2G4, 14, 2484}, {Band::B5G, 36, 5180},
        {Band::B5G, 144, 5720}, {Band::B5G, 165, 5825}, {Band::B5G, 177, 5885}, {Band::B6G, 1, 5955},
        {Band::B6G, 2, 5935},   {Band::B6G, 33, 6115},  {Band::B6G, 233, 7115},
    };
    for (const Row& r : rows) {
        const Channel c{r.band, r.channel};
        EXPECT_EQ(sim::air::FrequencyMhz(c), r.mhz) << int(r.channel);
        EXPECT_EQ(sim::air::ChannelOfFrequency(r.mhz), c) << r.mhz;
    }
    for (uint32_t mhz : {2400u, 2417u + 1, 5170u, 5945u, 7120u}) {
        EXPECT_FALSE(sim::air::ChannelOfFrequency(mhz)) << mhz;
    }
    EXPECT_FALSE(sim::air::ValidChannel({Band::B5G, 38}));
    EXPECT_FALSE(sim::air::ValidChannel({Band::B6G, 3}));
    EXPECT_FALSE(sim::air::ValidChannel({Band::B2G4, 15}));

    struct Width {
        Band band;
        uint8_t channel;
        unsigned width;
        uint8_t centre;
        uint8_t opClass;
    } widths[] = {
        {Band::B2G4, 1, 40, 3, 83},   {Band::B2G4, 11, 40, 9, 84},   {Band::B2G4, 6, 20, 6, 81},
        {Band::B2G4, 14, 20, 14, 82}, {Band::B5G, 36, 20, 36, 115},  {Band::B5G, 40, 40, 38, 117},
        {Band::B5G, 36, 80, 42, 128}, {Band::B5G, 64, 80, 58, 128},  {Band::B5G, 100, 160, 114, 129},
        {Band::B5G, 149, 80, 155, 128}, {Band::B5G, 165, 80, 171, 128}, {Band::B5G, 100, 20, 100, 121},
        {Band::B5G, 149, 20, 149, 124}, {Band::B5G, 165, 20, 165, 125}, {Band::B6G, 33, 80, 39, 133},
        {Band::B6G, 37, 160, 47, 134},  {Band::B6G, 1, 320, 31, 137},  {Band::B6G, 5, 20, 5, 131},
    };
    for (const Width& w : widths) {
        const Channel c{w.band, w.channel};
        EXPECT_TRUE(sim::air::ValidWidth(c, w.width)) << int(w.channel) << "/" << w.width;
        EXPECT_EQ(sim::air::CentreChannel(c, w.width), w.centre) << int(w.channel) << "/" << w.width;
        EXPECT_EQ(sim::air::OperatingClass(c, w.width), w.opClass) << int(w.channel) << "/" << w.width;
    }
    EXPECT_FALSE(sim::air::ValidWidth({Band::B2G4, 14}, 40));
    EXPECT_FALSE(sim::air::ValidWidth({Band::B5G, 132}, 160));
    EXPECT_FALSE(sim::air::ValidWidth({Band::B6G, 225}, 80));
    EXPECT_FALSE(sim::air::ValidWidth({Band::B6G, 193}, 320));
    EXPECT_TRUE(sim::air::IsPsc({Band::B6G, 37}));
    EXPECT_FALSE(sim::air::IsPsc({Band::B6G, 33}));
    EXPECT_TRUE(sim::air::IsDfs({Band::B5G, 100}));
    EXPECT_FALSE(sim::air::IsDfs({Band::B5G, 149}));
}

TEST(AirElements, TheReaderYieldsWholeElementsOnlyAndReportsWhatDoesNotFit)
{
    // The short SSID is the CRC-32 of the FCS; its check value is that of "123456789".
    const std::string check = "123456789";
    EXPECT_EQ(sim::air::ShortSsid(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);

    struct Row {
        const char* what;
        Bytes run;
        std::vector<uint8_t> ids;
        bool malformed;
    } rows[] = {
        {"two whole elements", {0, 2, 'h', 'i', 3, 1, 6}, {0, 3}, false},
        {"one trailing byte", {0, 0, 1}, {0}, true},
        {"length past the end", {0, 1, 'x', 1, 8, 2, 4}, {0}, true},
        {"extension element without its id", {0, 0, 255, 0}, {0}, true},
        {"extension element", {255, 3, 35, 0xAA, 0xBB}, {255}, false},
        {"empty run", {}, {}, false},
    };
    for (const Row& r : rows) {
        ElementReader reader(r.run.data(), r.run.size());
        Element e;
        std::vector<uint8_t> ids;
        while (reader.Next(&e)) {
            ids.push_back(e.id);
            if (e.id == 255) {
                EXPECT_EQ(e.extId, 35);
                EXPECT_EQ(e.length, 2u);
            }
        }
        EXPECT_EQ(ids, r.ids) << r.what;
        EXPECT_EQ(reader.Malformed(), r.malformed) << r.what;
    }
}

class AirTimeline : public ManualClock {};

TEST_F(AirTimeline, ItemsRunInTimeOrderWhenTheClockReachesThemAndNotBefore)
{
    sim::air::Timeline t;
    std::mutex m;
    std::vector<std::pair<int, int64_t>> ran;
    auto note = [&](int id) {
        return [&, id](int64_t due) {
            std::lock_guard<std::mutex> lock(m);
            ran.push_back({id, due - start_});
        };
    };
    t.At(start_ + 30 * 10000, note(3));
    t.At(start_ + 10 * 10000, note(1));
    const auto cancelled = t.At(start_ + 20 * 10000, note(99));
    t.At(start_ + 20 * 10000, [&](int64_t due) {
        note(2)(due);
        t.At(due - 1, note(4));  // already due: runs within the same advance
    });
    EXPECT_TRUE(t.Cancel(cancelled));
    EXPECT_FALSE(t.Cancel(cancelled));
    AdvanceMs(9);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(ran.empty());
    }
    AdvanceMs(11);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(ran, (std::vector<std::pair<int, int64_t>>{{1, 100000}, {2, 200000}, {4, 199999}}));
    }
    AdvanceMs(10);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran.back(), (std::pair<int, int64_t>{3, 300000}));
    EXPECT_EQ(t.Pending(), 0u);
}

// On the automatic clock the timeline's wait is what brings time to its items: an item given while the
// thread waits for a later one runs at its own time (the clock reads its due time), not at the later
// one's; an item given behind the one it waits for runs at its own time too.
TEST(AirTimelineAutomatic, AnItemGivenWhileTheThreadWaitsRunsAtItsOwnTimeBeforeOrBehindTheAwaitedOne)
{
    kshim::host::ResetDefaults();
    const int64_t start = kshim::host::ClockNow();
    sim::air::Timeline t;
    std::mutex m;
    std::vector<std::pair<int, int64_t>> ran;  // id, the clock when it ran (from the start)
    auto note = [&](int id) {
        return [&, id](int64_t) {
            std::lock_guard<std::mutex> lock(m);
            ran.push_back({id, kshim::host::ClockNow() - start});
        };
    };
    t.At(start + 100 * 10000, note(1));
    ASSERT_TRUE(kshim::host::WaitIdle());  // the thread waits for the item at 100 ms
    t.At(start + 10 * 10000, note(2));
    t.At(start + 200 * 10000, note(3));
    ASSERT_TRUE(qzl_test::Eventually([&] { return t.Pending() == 0; }, 1000));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(ran, (std::vector<std::pair<int, int64_t>>{{2, 100000}, {1, 1000000}, {3, 2000000}}));
}

TEST_F(AirTimeline, TheProcesssPendingWorkCountsTheItemsNotYetRunOnEveryLiveTimeline)
{
    const size_t before = sim::air::Timeline::PendingEverywhere();
    sim::air::Timeline first;
    auto second = std::make_unique<sim::air::Timeline>();
    const auto late = first.At(start_ + 30 * 10000, [](int64_t) {});
    first.At(start_ + 10 * 10000, [](int64_t) {});
    second->At(start_ + 10 * 10000, [](int64_t) {});
    second->At(start_ + 20 * 10000, [](int64_t) {});
    EXPECT_EQ(sim::air::Timeline::PendingEverywhere(), before + 4);
    AdvanceMs(10);  // one item of each has run
    EXPECT_EQ(sim::air::Timeline::PendingEverywhere(), before + 2);
    EXPECT_TRUE(first.Cancel(late));
    EXPECT_EQ(sim::air::Timeline::PendingEverywhere(), before + 1);
    second.reset();  // a timeline gone counts no more
    EXPECT_EQ(sim::air::Timeline::PendingEverywhere(), before);
}

// A device on the medium that keeps what it receives.
struct Ear : sim::air::Party {
    explicit Ear(Channel c) : channel(c) {}
    bool Hears(Channel c, int64_t) const override { return c == channel; }
    void Receive(const Bytes& frame, const sim::air::Reception& rx) override
    {
        std::lock_guard<std::mutex> lock(m);
        got.push_back({frame, rx});
    }
    bool IsDevice() const override { return true; }
    Channel channel;
    std::mutex m;
    std::vector<std::pair<Bytes, sim::air::Reception>> got;
};

struct Capture : sim::air::CaptureSink {
    void Captured(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signal) override
    {
        std::lock_guard<std::mutex> lock(m);
        frames.push_back({c, signal});
    }
    std::mutex m;
    std::vector<std::pair<Channel, std::optional<int8_t>>> frames;
};

class AirMedium : public ManualClock {};

TEST_F(AirMedium, AListenerGetsTheBeaconsOfItsChannelInTimeOrderWithEachPeersSignal)
{
    auto ap = [&](const char* bssid, uint8_t channel, int8_t signal, int tbtt) {
        sim::air::ApConfig c;
        c.ssid = B("n");
        c.bssid = M(bssid);
        c.channel = {Band::B2G4, channel};
        c.signalDbm = signal;
        c.chainOffsets = {0, -3, 0, 0};
        c.tbttOffsetTu = tbtt;
        return std::make_unique<sim::air::AccessPoint>(c, start_);
    };
    sim::air::Medium air;
    auto near = ap("02:00:00:00:00:01", 6, -40, 50);
    auto far = ap("02:00:00:00:00:02", 6, -70, 10);
    auto faint = ap("02:00:00:00:00:03", 6, -100, 20);
    auto elsewhere = ap("02:00:00:00:00:04", 1, -40, 30);
    for (auto* p : {near.get(), far.get(), faint.get(), elsewhere.get()}) {
        air.Join(p);
        p->SetMedium(&air);
    }
    auto capture = std::make_shared<Capture>();
    air.SetCapture(capture);
    Ear ear({Band::B2G4, 6});
    air.Join(&ear);
    air.Listen(&ear, {Band::B2G4, 6}, start_, start_ + 205 * sim::air::kUnitsPerTu);

    // TBTTs 10, 110 (far) and 50, 150 (near); -100 dBm is below what a radio hears.
    ASSERT_EQ(ear.got.size(), 4u);
    const int64_t tu = sim::air::kUnitsPerTu;
    const std::vector<int64_t> times = {10 * tu, 50 * tu, 110 * tu, 150 * tu};
    const std::vector<int8_t> signals = {-70, -40, -70, -40};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ear.got[i].second.time - start_, times[i]);
        EXPECT_EQ(ear.got[i].second.signalDbm, signals[i]);
        EXPECT_EQ(ear.got[i].second.chainDbm[1], signals[i] - 3);
    }
    ASSERT_EQ(capture->frames.size(), 4u);
    EXPECT_EQ(capture->frames[0].second, std::optional<int8_t>(-70));
    air.Leave(&ear);
    for (auto* p : {near.get(), far.get(), faint.get(), elsewhere.get()}) {
        air.Leave(p);
    }
}


// Several of our devices on one air: a frame one sends reaches the others on its channel at the weaker
// of the two devices' signals, nobody hears itself, a device below the sensitivity hears nothing, and
// the capture holds each frame once: a device's frame as sent, a peer's beacon once however many
// devices listen to it.
TEST_F(AirMedium, DevicesHearEachOtherAtTheWeakerSignalAndTheCaptureHoldsEachFrameOnce)
{
    sim::air::Medium air;
    const Channel six{Band::B2G4, 6};
    Ear a(six), b(six), c(six), far(six), other({Band::B2G4, 1});
    for (Ear* e : {&a, &b, &c, &far, &other}) {
        air.Join(e);
    }
    air.SetDeviceSignal(&b, -55);
    air.SetDeviceSignal(&far, -100);
    auto capture = std::make_shared<Capture>();
    air.SetCapture(capture);
    const Bytes frame(30, 0x08);
    air.Transmit(&a, six, start_ + 100, frame);
    EXPECT_TRUE(a.got.empty());
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_EQ(b.got[0].second.signalDbm, -55);  // a at the default -40, b at -55
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0].second.signalDbm, -40);
    EXPECT_EQ(c.got[0].second.time, start_ + 100 + 4640);  // at its last bit: 192 us and 34 bytes at 1 Mb/s
    EXPECT_TRUE(far.got.empty());
    EXPECT_TRUE(other.got.empty());
    ASSERT_EQ(capture->frames.size(), 1u);
    EXPECT_EQ(capture->frames[0].second, std::nullopt);  // as sent

    // A peer's beacon heard by two listening devices is captured once.
    sim::air::ApConfig cfg;
    cfg.ssid = B("n");
    cfg.bssid = M("02:00:00:00:00:09");
    cfg.channel = six;
    cfg.signalDbm = -50;
    cfg.tbttOffsetTu = 10;
    sim::air::AccessPoint ap(cfg, start_);
    air.Join(&ap);
    ap.SetMedium(&air);
    const int64_t window = 50 * sim::air::kUnitsPerTu;
    air.Listen(&b, six, start_, start_ + window);
    air.Listen(&c, six, start_, start_ + window);
    EXPECT_EQ(b.got.size(), 2u);
    EXPECT_EQ(c.got.size(), 2u);
    ASSERT_EQ(capture->frames.size(), 2u);
    EXPECT_EQ(capture->frames[1].second, std::optional<int8_t>(-50));
    air.Leave(&ap);
    for (Ear* e : {&a, &b, &c, &far, &other}) {
        air.Leave(e);
    }
}


// A frame occupies its channel for its air time at the rate it goes at, and is heard at its last bit:
// one given while the channel is taken waits until the channel is idle long enough for it, also in a
// stretch before a frame booked later; a frame at its fixed time (a beacon at its TBTT) goes then
// whatever the channel holds; other channels are free. Individually addressed data between two
// parties with a registered link goes at the link's rate, everything else at the band's basic rate.
TEST_F(AirMedium, AFrameTakesItsChannelForItsAirTimeAndIsHeardAtItsLastBit)
{
    sim::air::Medium air;
    const Channel c36{Band::B5G, 36};
    const Channel c40{Band::B5G, 40};
    Ear a(c36), b(c36), other(c40);
    for (Ear* e : {&a, &b, &other}) {
        air.Join(e);
    }
    const Mac ma = M("02:00:00:00:00:0a");
    const Mac mb = M("02:00:00:00:00:0b");
    // HE MCS 11, two streams, 20 MHz, long guard interval.
    air.SetLinkRate(ma, mb, sim::air::TxRate{sim::air::RatePhy::He, 0, 11, 2, 20, 800});
    const auto frame = [&](uint8_t fc, const Mac& to, const Mac& from, size_t size) {
        Bytes f(size, 0);
        f[0] = fc;
        std::copy(to.begin(), to.end(), f.begin() + 4);
        std::copy(from.begin(), from.end(), f.begin() + 10);
        return f;
    };
    const Mac group = M("ff:ff:ff:ff:ff:ff");
    struct Case {
        const char* name;
        Ear* from;
        Channel channel;
        int64_t given;  // after start_, 100 ns units
        Bytes frame;
        bool fixed;
        int64_t end;    // after start_
    };
    // 100 bytes and the FCS at 6 Mb/s: 20 us and 36 symbols of 4 us (164 us). 1496 bytes and the FCS
    // at HE MCS 11: 104.8 us.
    const Case cases[] = {
        {"a management frame on an idle channel", &a, c36, 0, frame(0xD0, mb, ma, 100), false, 1640},
        {"given while the channel is taken: after it", &b, c36, 500, frame(0xD0, ma, mb, 100), false, 3280},
        {"booked ahead", &a, c36, 10000, frame(0xD0, mb, ma, 100), false, 11640},
        {"in the idle stretch before it", &b, c36, 4000, frame(0xD0, ma, mb, 100), false, 5640},
        {"a stretch too short: after the frame booked ahead", &b, c36, 8500, frame(0xD0, ma, mb, 100), false, 13280},
        {"at a fixed time inside a frame", &a, c36, 12000, frame(0x80, group, ma, 100), true, 13640},
        {"another channel", &other, c40, 0, frame(0xD0, group, mb, 100), false, 1640},
        {"data of the link at its rate", &a, c36, 20000, frame(0x88, mb, ma, 1496), false, 21048},
        {"and back", &b, c36, 20000, frame(0x88, ma, mb, 1496), false, 22096},
        {"group-addressed data at the basic rate", &a, c36, 30000, frame(0x88, group, ma, 100), false, 31640},
    };
    for (const Case& k : cases) {
        Ear* to = k.from == &a ? &b : &a;
        const size_t before = to->got.size();
        const int64_t end = k.fixed ? air.TransmitFixed(k.from, k.channel, start_ + k.given, k.frame)
                                    : air.Transmit(k.from, k.channel, start_ + k.given, k.frame);
        EXPECT_EQ(end - start_, k.end) << k.name;
        if (k.channel == c36) {
            ASSERT_EQ(to->got.size(), before + 1) << k.name;
            EXPECT_EQ(to->got.back().second.time - start_, k.end) << k.name;
        }
    }
    EXPECT_EQ(air.BusyUnits(c36, start_, start_ + 20000), 6 * 1640 - 1280);  // the fixed frame overlaps 128 us
    for (Ear* e : {&a, &b, &other}) {
        air.Leave(e);
    }
}


// A frame for an exact start (a device that chose it by its absences and shares, while other devices
// book the air from threads of their own) goes only when the channel is free for its whole air time
// from then; otherwise it goes nowhere and books nothing, so that it never slips behind another's frame
// into a time its sender did not choose.
TEST_F(AirMedium, AFrameForAnExactStartGoesOnlyWhenTheChannelIsFreeForItThenAndElseTakesNoAir)
{
    sim::air::Medium air;
    const Channel c36{Band::B5G, 36};
    Ear a(c36), b(c36);
    air.Join(&a);
    air.Join(&b);
    const Mac ma = M("02:00:00:00:00:0a");
    const Mac mb = M("02:00:00:00:00:0b");
    const auto frame = [&](const Mac& to, const Mac& from) {
        Bytes f(100, 0);
        f[0] = 0xD0;
        std::copy(to.begin(), to.end(), f.begin() + 4);
        std::copy(from.begin(), from.end(), f.begin() + 10);
        return f;
    };
    struct Case {
        const char* name;
        Ear* from;
        int64_t given;  // after start_, 100 ns units
        bool exact;     // TransmitAt, else Transmit
        std::optional<int64_t> end;  // after start_; none: it did not go
    };
    // 100 bytes and the FCS at 6 Mb/s: 164 us.
    const Case cases[] = {
        {"b's frame on an idle channel", &b, 0, false, 1640},
        {"a's for a start inside it", &a, 1000, true, std::nullopt},
        {"a's for the start right behind it", &a, 1640, true, 3280},
        {"b's booked ahead", &b, 10000, false, 11640},
        {"a's for a start from which it would run into that one", &a, 9000, true, std::nullopt},
        {"a's for a start from which it ends as that one starts", &a, 8360, true, 10000},
    };
    for (const Case& k : cases) {
        Ear* to = k.from == &a ? &b : &a;
        const size_t before = to->got.size();
        const int64_t busy = air.BusyUnits(c36, start_, start_ + 20000);
        const Bytes f = k.from == &a ? frame(mb, ma) : frame(ma, mb);
        std::optional<int64_t> end;
        if (k.exact) {
            end = air.TransmitAt(k.from, c36, start_ + k.given, f);
        } else {
            end = air.Transmit(k.from, c36, start_ + k.given, f);
        }
        if (end) {
            *end -= start_;
        }
        EXPECT_EQ(end, k.end) << k.name;
        if (k.end) {
            ASSERT_EQ(to->got.size(), before + 1) << k.name;
            EXPECT_EQ(to->got.back().second.time - start_, *k.end) << k.name;
            EXPECT_EQ(air.BusyUnits(c36, start_, start_ + 20000), busy + 1640) << k.name;
        } else {
            EXPECT_EQ(to->got.size(), before) << k.name << ": heard";
            EXPECT_EQ(air.BusyUnits(c36, start_, start_ + 20000), busy) << k.name << ": the air booked";
        }
    }
    air.Leave(&a);
    air.Leave(&b);
}

// Our devices in the world file: each with its chip, its address (a locally administered one by
// default, numbered in order), its signal and its own absences; ids and addresses unique, a chip the
// simulator builds, an absence shorter than its interval.
TEST(AirWorldFile, DevicesAreReadWithTheirChipAddressAndSignal)
{
    std::string error;
    const std::optional<sim::air::WorldConfig> w = sim::air::ParseWorld(
        "[[device]]\nid = \"laptop\"\nchip = 0x3502\n"
        "[[device]]\nid = \"phone\"\naddress = \"02:aa:00:00:00:07\"\nsignal = -61\n"
        "[device.absence]\nduration_us = 30000\ninterval_us = 102400\noffset_us = 51200\n",
        &error);
    ASSERT_TRUE(w) << error;
    ASSERT_EQ(w->devices.size(), 2u);
    EXPECT_EQ(w->devices[0].id, "laptop");
    EXPECT_EQ(w->devices[0].chip, 0x3502);
    EXPECT_EQ(w->devices[0].address, M("02:0d:00:00:00:01"));
    EXPECT_EQ(w->devices[0].signalDbm, -40);
    EXPECT_EQ(w->devices[1].chip, 0x3602);
    EXPECT_EQ(w->devices[1].address, M("02:aa:00:00:00:07"));
    EXPECT_EQ(w->devices[1].signalDbm, -61);
    EXPECT_FALSE(w->devices[0].absence.has_value());
    ASSERT_TRUE(w->devices[1].absence.has_value());
    EXPECT_EQ(w->devices[1].absence->durationUs, 30000u);
    EXPECT_EQ(w->devices[1].absence->intervalUs, 102400u);
    EXPECT_EQ(w->devices[1].absence->offsetUs, 51200u);
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"[[device]]\nchip = 0x3502\n", "\"id\" is missing"},
        {"[[device]]\nid = \"\"\n", "empty"},
        {"[[device]]\nid = \"a\"\nchip = 0x1234\n", "no chip the simulator builds"},
        {"[[device]]\nid = \"a\"\naddress = \"03:00:00:00:00:01\"\n", "individual"},
        {"[[device]]\nid = \"a\"\n[[device]]\nid = \"a\"\n", "two devices have id"},
        {"[[device]]\nid = \"a\"\naddress = \"02:0d:00:00:00:02\"\n[[device]]\nid = \"b\"\n", "two devices have address"},
        {"[[device]]\nid = \"a\"\nwheels = 4\n", "unknown key"},
        {"[[device]]\nid = \"a\"\n[device.absence]\nduration_us = 100\ninterval_us = 100\n", "shorter than its interval"},
        {"[[device]]\nid = \"a\"\n[device.absence]\ninterval_us = 100\n", "\"duration_us\" is missing"},
        {"[[device]]\nid = \"a\"\nabsence = 3\n", "is a table"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(sim::air::ParseWorld(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace airtest
