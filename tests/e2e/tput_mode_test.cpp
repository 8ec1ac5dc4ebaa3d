// The throughput mode of a station on 2.4 GHz, end to end on the second generation: the once-a-second
// work compares the second's transmit and receive rates with the thresholds of the link's kind and
// signal band; two busy seconds in a row give the firmware mode 1 (software debug control 0xD0000000
// with value 1), and idle seconds beyond "IdleThresholdCont" give mode 0 back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "e2e_support.h"
#include "support/eventually.h"
#include "support/traffic_world.h"

namespace {

namespace host = kshim::host;

class TputMode : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        // Every threshold 1 Mbit/s each way (high half transmit, low half receive), whatever the signal
        // band and the link's kind; one idle second beyond the first ends the mode.
        for (const char* band : {"H", "M", "L"}) {
            for (const char* kind : {"Legacy11g", "11nBW20", "11nBW40", "11xBW20", "11xBW40"}) {
                SetConfig(std::string(band) + kind, 0x00010001);
            }
        }
        SetConfig("IdleThresholdCont", 1);
    }

    // The modes the firmware was given (software debug control, legacy command 0xC4, id 0xD0000000).
    std::vector<uint32_t> Modes()
    {
        std::vector<uint32_t> out;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (e.command && e.command->cmdId == 0xC4 && e.command->payload.size() >= 8) {
                uint32_t id = 0;
                uint32_t value = 0;
                std::memcpy(&id, e.command->payload.data(), 4);
                std::memcpy(&value, e.command->payload.data() + 4, 4);
                if (id == 0xD0000000u) {
                    out.push_back(value);
                }
            }
        }
        return out;
    }

    // About 300 kB to the host behind the access point, which echoes them: well above 1 Mbit/s each way
    // within the second.
    void Burst(const host::MacAddress& ap, const host::MacAddress& own)
    {
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t n = 0; n < 200; ++n) {
            frames.push_back(e2e::ToWiredHost(ap, own, n, 1500));
        }
        ASSERT_EQ(wifi_->SendData(frames), frames.size());
    }

    // Waits until `ms` of simulated time have passed from now.
    static void Pass(int64_t ms)
    {
        const int64_t until = host::ClockNow() + ms * 10000;
        ASSERT_TRUE(qzl_test::Eventually([&] { return host::ClockNow() >= until; }, 20000));
    }
};

TEST_P(TputMode, TwoBusySecondsGiveModeOneAndIdleSecondsModeZero)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), qzl_test::kTrafficWorld));
    world_->FindAccessPoint(qzl_test::kTrafficAp)->SetEchoData(true);
    const Outcome o = ScanAndConnect("traffic");
    ASSERT_TRUE(o.completed && wifi_->Connection().state == host::ConnectionState::Connected) << o.stoppedAt;
    ASSERT_TRUE(wifi_->DataPathOpen());
    const sim::air::Mac& a = qzl_test::kTrafficAp;
    const host::MacAddress ap = {a[0], a[1], a[2], a[3], a[4], a[5]};
    const host::MacAddress own = StationAddress();
    EXPECT_TRUE(Modes().empty()) << "an idle link keeps mode 0";
    for (int second = 0; second < 3; ++second) {
        ASSERT_NO_FATAL_FAILURE(Burst(ap, own));
        ASSERT_NO_FATAL_FAILURE(Pass(1000));
        (void)wifi_->TakeReceivedData();
    }
    ASSERT_EQ(Modes(), std::vector<uint32_t>{1}) << "the second busy second in a row gives mode 1";
    // Idle: the first idle second counts one, the second goes beyond "IdleThresholdCont" 1.
    ASSERT_NO_FATAL_FAILURE(Pass(4000));
    EXPECT_EQ(Modes(), (std::vector<uint32_t>{1, 0}));
}

INSTANTIATE_TEST_SUITE_P(SecondGeneration, TputMode, ::testing::Values(uint16_t{0x3502}), e2e::ChipName);

// One of the four listed access points (6C:E8:73:FD:0F:C0), HT at 20 MHz on channel 1: each second gives
// the mode of the last second's direction at once, 2 while nothing more came in than went out; chips
// 0x3501 and 0x0C01 also write it to chip register 0x820E3114 (0x040A0703 for mode 2), the others do not.
const char* const kListedApWorld = R"([[ap]]
name = "listed"
ssid = "listed"
bssid = "6c:e8:73:fd:0f:c0"
band = "2.4"
channel = 1
phy = ["ht"]
signal = -40
)";

class TputModeListedAp : public TputMode {};

TEST_P(TputModeListedAp, TheModeFollowsTheLastSecondAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kListedApWorld));
    const Outcome o = ScanAndConnect("listed");
    ASSERT_TRUE(o.completed && wifi_->Connection().state == host::ConnectionState::Connected) << o.stoppedAt;
    ASSERT_NO_FATAL_FAILURE(Pass(3000));
    const std::vector<uint32_t> modes = Modes();
    ASSERT_GE(modes.size(), 2u) << "the mode goes to the firmware each second";
    EXPECT_TRUE(std::all_of(modes.begin(), modes.end(), [](uint32_t m) { return m == 2; }))
        << ::testing::PrintToString(modes);
    bool written = false;
    for (const auto& a : chip_->AccessesTo(0x820E3114)) {
        written = written || (a.write && a.value == 0x040A0703u);
    }
    EXPECT_EQ(written, GetParam() == 0x3501) << "the chip register";
}

INSTANTIATE_TEST_SUITE_P(Chips, TputModeListedAp, ::testing::Values(uint16_t{0x3501}, uint16_t{0x3502}), e2e::ChipName);

}  // namespace
