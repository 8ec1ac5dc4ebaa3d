// Block ack over the air of a world, on a link the device joined through the OS as an installation
// sets it up (WMM on, "WMMCapable" 1): an agreement the access point opens, and 10,000 frames it then
// sends through the device's reordering (shuffled inside the window, gaps filled later, duplicates,
// Block Ack Requests and the wrap of the sequence number): every frame reaches the OS once and in
// order, and tshark decodes the capture. Then the agreements of the device's own QoS traffic, both
// ways. After the join the test moves the clock itself, so that frames the reordering holds stay held
// until the test lets time pass.
#include <cstring>
#include <sstream>

#include "support/traffic_world.h"
#include "air/ap_blockack.h"
#include "e2e/e2e_support.h"
#include "fw/data_air.h"
#include "kshim/host/control.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "support/tshark.h"

namespace {

namespace host = kshim::host;

const sim::air::Mac& kApAddress = qzl_test::kTrafficAp;
const char* const kWorld = qzl_test::kTrafficWorld;

class BlockAckAir : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WMMCapable", wmm_ ? 1 : 0);
    }

    // The device joins the access point through the OS (scan, connect); the access point echoes the
    // data frames it gets when `echo`; `pcap`: the air is captured. What the device sends is
    // collected from then on, and the clock is the test's.
    void Join(bool echo, const std::string& pcap = {})
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kWorld));
        Ap()->SetEchoData(echo);
        std::string error;
        if (!pcap.empty()) {
            ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
        }
        const Outcome o = ScanAndConnect("traffic");
        ASSERT_TRUE(o.completed && wifi_->Connection().state == host::ConnectionState::Connected) << o.stoppedAt;
        ASSERT_TRUE(wifi_->DataPathOpen());
        const std::vector<sim::air::StationInfo> stations = Ap()->Stations();
        ASSERT_EQ(stations.size(), 1u);
        station_ = stations[0].address;
        firmware_->DataRadio().SetObserver([this](const sim::fw::SentDataFrame& f) {
            std::lock_guard<std::mutex> lock(airMutex_);
            air_.push_back(f);
        });
        ASSERT_TRUE(qzl_test::Settle());
        host::ClockSetManual();
    }
    void TearDown() override
    {
        if (firmware_) {
            firmware_->DataRadio().SetObserver(nullptr);
        }
        host::ClockSetAuto(1);
        e2e::EndToEnd::TearDown();
    }

    sim::air::AccessPoint* Ap() { return world_->FindAccessPoint(kApAddress); }

    // Lets `ms` of simulated time pass and everything due by then run.
    static void Run(int64_t ms)
    {
        host::ClockAdvanceMs(ms);
        EXPECT_TRUE(qzl_test::Settle());
    }

    // The numbers the data frames the OS received since the last call carry (behind the header and
    // the LLC header), in order: the access point's stream (from itself) and its echoes (from the
    // wired host).
    std::vector<uint32_t> Received()
    {
        std::vector<uint32_t> out;
        const host::MacAddress ap = {kApAddress[0], kApAddress[1], kApAddress[2], kApAddress[3], kApAddress[4], kApAddress[5]};
        for (const std::vector<uint8_t>& f : wifi_->TakeReceivedData()) {
            std::optional<uint32_t> n = e2e::CarriedNumber(f, e2e::kWiredHost);
            n = n ? n : e2e::CarriedNumber(f, ap);
            if (n) {
                out.push_back(*n);
            }
        }
        return out;
    }

    // `count` data frames to the host behind the access point, numbered from `first`, through the OS's
    // transmit queue; the time passes until the access point echoed each of them.
    void SendEchoed(uint32_t first, uint32_t count)
    {
        const host::MacAddress ap = {kApAddress[0], kApAddress[1], kApAddress[2], kApAddress[3], kApAddress[4], kApAddress[5]};
        const host::MacAddress own = {station_[0], station_[1], station_[2], station_[3], station_[4], station_[5]};
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = first; n < first + count; ++n) {
            frames.push_back(e2e::ToWiredHost(ap, own, n, 232));
        }
        ASSERT_EQ(wifi_->SendData(frames), frames.size());
        std::vector<uint32_t> echoed;
        for (int ms = 0; ms < 100 && echoed.size() < count; ++ms) {
            Run(1);
            const std::vector<uint32_t> more = Received();
            echoed.insert(echoed.end(), more.begin(), more.end());
        }
        std::vector<uint32_t> expected(count);
        for (uint32_t i = 0; i < count; ++i) {
            expected[i] = first + i;
        }
        EXPECT_EQ(echoed, expected) << "each frame echoed once, in order";
    }

    // The device's data frames on the air since the last call.
    std::vector<sim::fw::SentDataFrame> TakeAirData()
    {
        std::lock_guard<std::mutex> lock(airMutex_);
        std::vector<sim::fw::SentDataFrame> out;
        for (sim::fw::SentDataFrame& f : air_) {
            if (f.bytes.size() >= 24 && (f.bytes[0] & 0x4C) == 0x08) {  // data with a body
                out.push_back(std::move(f));
            }
        }
        air_.clear();
        return out;
    }

    // The aggregation bit of a data frame's transmit descriptor: DW7 bit 10 on the second generation,
    // DW3 bit 5 on the third.
    bool Aggregated(const sim::fw::SentDataFrame& f) const
    {
        const bool third = GetParam() == 0x3602;
        const unsigned word = third ? 3 : 7;
        const unsigned bit = third ? 5 : 10;
        uint32_t w = 0;
        std::memcpy(&w, f.txd + 4 * word, sizeof(w));
        return ((w >> bit) & 1) != 0;
    }

    bool wmm_ = true;
    sim::air::Mac station_{};
    std::mutex airMutex_;
    std::vector<sim::fw::SentDataFrame> air_;
};

TEST_P(BlockAckAir, TenThousandReorderedFramesReachTheOsOnceAndInOrder)
{
    const std::string pcap = ::testing::TempDir() + "blockack_air_" + std::to_string(GetParam()) + ".pcap";
    ASSERT_NO_FATAL_FAILURE(Join(false, pcap));
    constexpr uint8_t kTid = 6;
    constexpr uint16_t kStart = 4000;

    // The access point asks; the firmware answers on the air and opens the agreement in the driver.
    Ap()->SendAddba(station_, kTid, kStart, 64, host::ClockNow() + sim::air::kUnitsPerMs / 10);
    Run(1);
    EXPECT_EQ(firmware_->DataRadio().GetRecord().blockAckFrames, 1u);
    ASSERT_EQ(Ap()->BlockAckAgreements(true).count({station_, kTid}), 1u) << "the answer reached the access point";
    EXPECT_EQ((Ap()->BlockAckAgreements(true).at({station_, kTid})), 64);

    sim::air::StreamPlan plan;
    plan.start = kStart;
    plan.count = 10000;
    plan.burst = 32;
    plan.holdBack = 3;
    plan.duplicatePerMille = 50;
    plan.seed = GetParam();
    const std::vector<sim::air::StreamFrame> stream = sim::air::PlanReorderedStream(plan);
    constexpr size_t kChunk = 256;  // frames put on the air between two looks at the OS's receive queue
    std::vector<uint32_t> got;
    size_t bars = 0;
    for (size_t at = 0, chunk = 0; at < stream.size(); at += kChunk, ++chunk) {
        const size_t n = std::min(kChunk, stream.size() - at);
        const std::vector<sim::air::StreamFrame> part(stream.begin() + static_cast<long>(at),
                                                     stream.begin() + static_cast<long>(at + n));
        // 10 us apart, each after the one before has left the air (about 60 us at HT-MCS 15): a chunk
        // takes under 20 ms, below the reorder age-out.
        Ap()->SendStream(station_, kTid, part, host::ClockNow() + sim::air::kUnitsPerMs / 10, 100);
        Run(20);
        std::vector<uint32_t> more = Received();
        got.insert(got.end(), more.begin(), more.end());
        if (chunk % 8 == 7) {
            // A Block Ack Request for the number after the last one handed on moves nothing.
            const uint16_t next = static_cast<uint16_t>((kStart + got.size()) & 0x0FFF);
            Ap()->SendBar(station_, kTid, next, host::ClockNow() + sim::air::kUnitsPerMs / 10);
            ++bars;
            Run(1);
            more = Received();
            got.insert(got.end(), more.begin(), more.end());
        }
    }
    // The frames of the last burst's window still held (none, as every gap was filled) go with the
    // age-out ("Ageout", 30 ms).
    Run(31);
    std::vector<uint32_t> last = Received();
    got.insert(got.end(), last.begin(), last.end());
    ASSERT_EQ(got.size(), 10000u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], i) << "frame " << i;
    }
    world_->StopCapture();

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/lib.sh installs it)";
    }
    // One pass of tshark over the capture (each pass dissects its ten thousand frames again): per frame
    // its faults, type and subtype, the block-ack action fields, addresses, direction, TID and sequence.
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r '" + pcap + "' -T fields -e frame.number -e _ws.malformed -e _ws.expert.severity -e wlan.fc.type_subtype "
        "-e wlan.fixed.category_code -e wlan.fixed.action_code -e wlan.sa -e wlan.da -e wlan.fixed.baparams.tid "
        "-e wlan.fixed.ssc.sequence -e wlan.fixed.status_code -e wlan.fixed.baparams.buffersize -e wlan.fc.ds "
        "-e wlan.qos.tid -e wlan.seq");
    std::vector<std::string> faults;
    std::string requests;
    std::string responses;
    size_t barsOnAir = 0;
    size_t streamOnAir = 0;
    size_t seqZero = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(15);
        // Nothing malformed, no expert note of error severity (0x00800000).
        if (!f[1].empty() || f[2].find("8388608") != std::string::npos) {
            faults.push_back(f[0]);
        }
        // A block-ack action (category 3): 0 the ADDBA request, 1 its response.
        const unsigned long action = f[4] == "3" && !f[5].empty() ? std::stoul(f[5], nullptr, 0) : 0xFF;
        if (action == 0) {
            requests += f[6] + "\t" + f[8] + "\t" + f[9] + "\n";
        }
        if (action == 1) {
            responses += f[7] + "\t" + f[10] + "\t" + f[11] + "\n";
        }
        barsOnAir += f[3] == "0x0018" ? 1 : 0;
        if (f[3] == "0x0028") {
            streamOnAir += !f[12].empty() && std::stoul(f[12], nullptr, 0) == 2 && f[13] == "6" ? 1 : 0;
            seqZero += f[14] == "0" ? 1 : 0;
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " frames malformed or with an error note, the first " << faults.front();
    // The ADDBA request from the access point and the device's answer, accepted with window 64.
    EXPECT_EQ(requests, "02:a0:00:00:00:01\t0x0006\t4000\n");
    EXPECT_EQ(responses, "02:a0:00:00:00:01\t0x0000\t64\n");
    EXPECT_EQ(barsOnAir, bars);
    // The stream as sent: every frame of it, From-DS QoS data of the TID, across the wrap.
    EXPECT_EQ(streamOnAir, stream.size());
    EXPECT_GE(seqZero, 2u) << "the numbers wrapped at least twice";
    std::remove(pcap.c_str());
}

// A Block Ack Request whose starting number is the first frame held moves the window's start to it:
// the held frames are then in order and reach the OS at once. Nothing else would release them: no
// later frame need come, and the age-out timer, armed while the window started lower, releases
// nothing once the start has moved.
TEST_P(BlockAckAir, ABlockAckRequestForTheFirstHeldFrameHandsTheHeldFramesOn)
{
    ASSERT_NO_FATAL_FAILURE(Join(false));
    constexpr uint8_t kTid = 3;
    Ap()->SendAddba(station_, kTid, 100, 64, host::ClockNow() + sim::air::kUnitsPerMs / 10);
    Run(1);
    ASSERT_EQ(Ap()->BlockAckAgreements(true).count({station_, kTid}), 1u) << "no receive agreement opened";
    // 100 and 101 are lost on the air: 102 and 103 wait for them.
    Ap()->SendStream(station_, kTid, {{102, 1}, {103, 2}}, host::ClockNow() + sim::air::kUnitsPerMs / 10, 100);
    Run(1);
    EXPECT_TRUE(Received().empty());
    // The access point gives 100 and 101 up.
    Ap()->SendBar(station_, kTid, 102, host::ClockNow() + sim::air::kUnitsPerMs / 10);
    Run(1);
    EXPECT_EQ(Received(), (std::vector<uint32_t>{1, 2}));
    // And the window goes on from there.
    Ap()->SendStream(station_, kTid, {{104, 3}}, host::ClockNow() + sim::air::kUnitsPerMs / 10, 100);
    Run(1);
    EXPECT_EQ(Received(), (std::vector<uint32_t>{3}));
    Run(31);
    EXPECT_TRUE(Received().empty()) << "nothing was left held";
}

// Frames the reordering holds for a gap when the device is removed go back to the receive pool: the
// halt's link-down hands them on to the OS's receive queue, whose data path has stopped, and the
// release of the receive side takes them back before the pools go. The removal leaves no receive
// record allocated, and the unload (the fixture's) is clean.
TEST_P(BlockAckAir, ADeviceRemovedWithFramesHeldForAGapReturnsThemToThePool)
{
    ASSERT_NO_FATAL_FAILURE(Join(false));
    constexpr uint8_t kTid = 5;
    Ap()->SendAddba(station_, kTid, 200, 64, host::ClockNow() + sim::air::kUnitsPerMs / 10);
    Run(1);
    ASSERT_EQ(Ap()->BlockAckAgreements(true).count({station_, kTid}), 1u) << "no receive agreement opened";
    // 200 is lost on the air: 201 to 203 wait for it.
    Ap()->SendStream(station_, kTid, {{201, 1}, {202, 2}, {203, 3}}, host::ClockNow() + sim::air::kUnitsPerMs / 10, 100);
    Run(1);
    ASSERT_TRUE(Received().empty()) << "the frames behind the gap are held";
    const uint64_t before = host::PoolOutstandingBlocksWithTag("ZV50");
    ASSERT_GT(before, 0u);
    // The OS removes the device with the data path open (its queues go with the device).
    host::ClockSetAuto(1);
    os_.Remove(device_);
    device_ = nullptr;
    wifi_->ForgetDataPath();
    EXPECT_EQ(host::PoolOutstandingBlocksWithTag("ZV50"), 0u) << "of " << before << " before the removal";
}

// The device's own QoS traffic forms agreements both ways. Its first QoS data frames of a TID (0, the
// OS's best-effort queue) are followed by an ADDBA request of the device on the air; the access point
// accepts it and the firmware reports the agreement to the driver, whose later frames of the TID go
// out with the descriptor's aggregation bit. The access point, for its echoes of those frames, asks
// the device for an agreement of its own, which the device accepts; the echoes then reach the OS
// through the reordering, once each and in order.
TEST_P(BlockAckAir, TheDevicesQosTrafficFormsAgreementsBothWays)
{
    const std::string pcap = ::testing::TempDir() + "blockack_own_" + std::to_string(GetParam()) + ".pcap";
    ASSERT_NO_FATAL_FAILURE(Join(true, pcap));
    ASSERT_NO_FATAL_FAILURE(SendEchoed(0, 16));
    world_->StopCapture();
    if (qzl_test::HaveTshark()) {
        // The device's ADDBA request on the air (the firmware sends it from the station record) asks
        // for the port's block-ack window, 64, for TID 0.
        const std::vector<std::string> requests = qzl_test::Tshark(
            "-r '" + pcap + "' -Y 'wlan.fixed.category_code == 3 && wlan.fixed.action_code == 0' -T fields "
            "-e wlan.sa -e wlan.fixed.baparams.tid -e wlan.fixed.baparams.buffersize");
        ASSERT_EQ(requests.size(), 2u) << "the device's request and the access point's";
        std::vector<std::string> own;
        for (const std::string& line : requests) {
            std::vector<std::string> f = qzl_test::TsharkFields(line);
            f.resize(3);
            if (f[0] != "02:a0:00:00:00:01") {
                own = f;
            }
        }
        ASSERT_EQ(own.size(), 3u);
        EXPECT_EQ(own[1], "0x0000");
        EXPECT_EQ(own[2], "64");
    }
    std::remove(pcap.c_str());
    const std::vector<sim::fw::SentDataFrame> first = TakeAirData();
    ASSERT_EQ(first.size(), 16u);
    for (const sim::fw::SentDataFrame& f : first) {
        EXPECT_EQ(f.bytes[0], 0x88) << "QoS data";
        EXPECT_EQ(f.bytes[24] & 0x0F, 0) << "TID 0";
    }
    EXPECT_FALSE(Aggregated(first.front())) << "the first frame goes before any agreement";
    const sim::fw::DataAir::Record radio = firmware_->DataRadio().GetRecord();
    EXPECT_EQ(radio.addbaRequests, 1u) << "one request for the TID, whatever the frames that follow";
    EXPECT_EQ(radio.addbaAccepted, 1u);
    const auto agreements = Ap()->BlockAckAgreements(false);
    ASSERT_EQ(agreements.count({station_, 0}), 1u) << "the access point accepted the device's request";
    EXPECT_EQ((agreements.at({station_, 0})), 64);
    // The access point's own agreement for its echoes.
    EXPECT_EQ(Ap()->GetRecord().addbaSent, 1u);
    EXPECT_EQ(Ap()->BlockAckAgreements(true).count({station_, 0}), 1u) << "the device accepted the access point's request";
    EXPECT_EQ(radio.blockAckFrames, 1u) << "the firmware answered the access point's request";
    // The firmware's station record of the access point, an HT peer, names the HT block-ack window
    // of 64 for both directions (legacy bytes 92 and 93; the unified block-ack tag's two sizes).
    const std::optional<sim::fw::StaRecord> record = firmware_->Ram().Records().StationOf(kApAddress);
    ASSERT_TRUE(record.has_value());
    if (record->unified) {
        EXPECT_EQ(record->baWindow[0], 64);
        EXPECT_EQ(record->baWindow[1], 64);
    } else {
        ASSERT_GE(record->legacy.size(), 96u);
        EXPECT_EQ(record->legacy[92], 64);
        EXPECT_EQ(record->legacy[93], 64);
        EXPECT_EQ(record->legacy[94], 0);
    }

    // Once the agreement is reported, every frame of the TID may be aggregated.
    ASSERT_NO_FATAL_FAILURE(SendEchoed(16, 16));
    const std::vector<sim::fw::SentDataFrame> later = TakeAirData();
    ASSERT_EQ(later.size(), 16u);
    for (const sim::fw::SentDataFrame& f : later) {
        EXPECT_TRUE(Aggregated(f)) << "sequence " << (sim::air::Le16(f.bytes.data() + 22) >> 4);
    }
    EXPECT_EQ(firmware_->DataRadio().GetRecord().addbaRequests, 1u);
    EXPECT_EQ(Ap()->GetRecord().addbaSent, 1u);
}

// Without the WMM setting ("WMMCapable" 0, its default) a join to the same access point, which
// announces WMM parameters, leaves the port without WMM: data goes out as plain data and no agreement
// is asked for either way.
TEST_P(BlockAckAir, WithoutTheWmmSettingTheDataGoesOutWithoutQos)
{
    wmm_ = false;
    ASSERT_NO_FATAL_FAILURE(Join(true));
    ASSERT_NO_FATAL_FAILURE(SendEchoed(0, 8));
    const std::vector<sim::fw::SentDataFrame> sent = TakeAirData();
    ASSERT_EQ(sent.size(), 8u);
    for (const sim::fw::SentDataFrame& f : sent) {
        EXPECT_EQ(f.bytes[0], 0x08) << "plain data";
    }
    EXPECT_EQ(firmware_->DataRadio().GetRecord().addbaRequests, 0u);
    EXPECT_EQ(Ap()->GetRecord().addbaSent, 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, BlockAckAir, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
