// A simulated group owner on the medium as the client hears it on the clock: the client's transmit is
// held across every announced absence and free between them; and what the simulated group owner puts
// on the air (silent while absent, the channel switch announced with a falling count, then the new
// channel).
#include <functional>

#include "air/ieee80211.h"
#include "air/medium.h"
#include "air/p2p_go.h"
#include "p2p_link/p2plink_fixture.h"

namespace {

using p2plinktest::P2pLinkTest;
using sim::air::Band;
using sim::air::Channel;
using sim::air::Emission;
using sim::air::P2pGo;
using sim::air::P2pGoConfig;

constexpr int64_t kMs = 10000;  // clock units (100 ns) per millisecond

P2pGoConfig GroupOwner(const p2ptest::Address& address)
{
    P2pGoConfig c;
    std::copy(address.begin(), address.end(), c.address.begin());
    std::copy(address.begin(), address.end(), c.deviceAddress.begin());
    c.deviceAddress[0] = 0x06;
    c.noa = sim::air::P2pGoNoa{};
    c.noa->index = 3;
    c.noa->count = 255;
    c.noa->durationUs = 30000;
    c.noa->intervalUs = 102400;
    c.noa->startTimeUs = 51200;
    return c;
}

class GoPeer : public P2pLinkTest {};

// Our client's antenna on the medium: it hears channel 6, and every beacon of its group owner goes to
// the driver as the synchronisation machine would hand it over.
class Antenna : public sim::air::Party {
public:
    explicit Antenna(std::function<void(const sim::air::Bytes&)> onBeacon) : onBeacon_(std::move(onBeacon)) {}
    bool Hears(Channel c, int64_t) const override { return c == Channel{Band::B2G4, 6}; }
    void Receive(const sim::air::Bytes& frame, const sim::air::Reception&) override
    {
        if (frame.size() > 38 && frame[0] == 0x80) {
            onBeacon_(frame);
        }
    }
    bool IsDevice() const override { return true; }

private:
    std::function<void(const sim::air::Bytes&)> onBeacon_;
};

TEST_F(GoPeer, ClientHoldsItsTransmitAcrossEveryAbsenceOfTheGroupOwner)
{
    const int64_t epoch = kshim::host::ClockNow();
    const P2pGoConfig config = GroupOwner(goAddress_);
    ASSERT_EQ(sim::air::ValidateP2pGoConfig(config), "");
    P2pGo go(config, epoch);
    size_t beacons = 0;
    Antenna antenna([&](const sim::air::Bytes& f) {
        EXPECT_FALSE(go.AbsentAt(kshim::host::ClockNow())) << "a beacon while absent";
        Hear(p2plinktest::Bytes(f.begin() + 36 + 2 + f[37], f.end()));  // the elements after the SSID
        ++beacons;
    });
    sim::air::Medium air;
    air.Join(&go);
    air.Join(&antenna);
    size_t heldDuringAbsence = 0, freeDuringPresence = 0, checkedAbsence = 0, checkedPresence = 0;
    for (int64_t ms = 0; ms < 1000; ++ms) {
        const int64_t now = kshim::host::ClockNow();
        air.Listen(&antenna, Channel{Band::B2G4, 6}, now, now + kMs);
        // Well inside an absence (2 ms from either edge) the transmit is held; well inside a presence free.
        const bool absent = go.AbsentAt(now) && go.AbsentAt(now - 2 * kMs) && go.AbsentAt(now + 2 * kMs);
        const bool present = !go.AbsentAt(now) && !go.AbsentAt(now - 2 * kMs) && !go.AbsentAt(now + 2 * kMs);
        if (absent) {
            ++checkedAbsence;
            heldDuringAbsence += Held() ? 1 : 0;
        } else if (present && now - epoch > 10 * kMs) {
            ++checkedPresence;
            freeDuringPresence += Free() ? 1 : 0;
        }
        (void)AdvanceAndTick(1);
    }
    air.Leave(&antenna);
    air.Leave(&go);
    EXPECT_EQ(beacons, 10u);
    EXPECT_GT(checkedAbsence, 200u);
    EXPECT_EQ(heldDuringAbsence, checkedAbsence);
    EXPECT_EQ(freeDuringPresence, checkedPresence);
    EXPECT_EQ(go_->P2pNoa.Index, 3);
    EXPECT_EQ(go.Record().beacons, 10u);
}

TEST(GoPeerOnTheAir, SilentWhileAbsentThenTheChannelSwitchCountsDown)
{
    P2pGoConfig config = GroupOwner(p2ptest::Addr(0x61));
    config.channelSwitch = sim::air::P2pGoSwitch{};
    config.channelSwitch->announceMs = 300;
    config.channelSwitch->newChannel = 36;
    config.channelSwitch->count = 3;
    ASSERT_EQ(sim::air::ValidateP2pGoConfig(config), "");
    const int64_t epoch = 5 * kMs;
    P2pGo go(config, epoch);
    std::vector<Emission> on6, on36;
    go.Scheduled(Channel{Band::B2G4, 6}, epoch, epoch + 1000 * kMs, &on6);
    go.Scheduled(Channel{Band::B5G, 36}, epoch, epoch + 1000 * kMs, &on36);
    // Beacon 0 at the start; the absences (51.2 ms + k x 102.4 ms, 30 ms long) never cover a TBTT of
    // 102.4 ms here, so every beacon of channel 6 up to the switch goes out.
    struct Row {
        size_t beacon;
        int csaCount;  // -1: no announcement
    };
    const Row rows[] = {{0, -1}, {2, -1}, {3, 3}, {4, 2}, {5, 1}};
    ASSERT_EQ(on6.size(), 6u);
    for (const Row& r : rows) {
        const sim::air::Bytes& f = on6[r.beacon].frame;
        auto csa = sim::air::FindElement(f.data() + 36, f.size() - 36, 37);
        auto ecsa = sim::air::FindElement(f.data() + 36, f.size() - 36, 60);
        if (r.csaCount < 0) {
            EXPECT_FALSE(csa.has_value()) << r.beacon;
            EXPECT_FALSE(ecsa.has_value()) << r.beacon;
            continue;
        }
        ASSERT_TRUE(csa.has_value()) << r.beacon;
        ASSERT_TRUE(ecsa.has_value()) << r.beacon;
        EXPECT_EQ(sim::air::Bytes(csa->body, csa->body + csa->length),
                  (sim::air::Bytes{1, 36, static_cast<uint8_t>(r.csaCount)}))
            << r.beacon;
        EXPECT_EQ(sim::air::Bytes(ecsa->body, ecsa->body + ecsa->length),
                  (sim::air::Bytes{1, 115, 36, static_cast<uint8_t>(r.csaCount)}))
            << r.beacon;
    }
    // From the sixth beacon on it beacons on channel 36, without the announcement.
    ASSERT_EQ(on36.size(), 4u);
    EXPECT_EQ(on36[0].time, epoch + 6 * 1024 * kMs / 10);
    EXPECT_FALSE(sim::air::FindElement(on36[0].frame.data() + 36, on36[0].frame.size() - 36, 37).has_value());
    // While absent it hears nothing.
    EXPECT_FALSE(go.Hears(Channel{Band::B2G4, 6}, epoch + 60 * kMs));
    EXPECT_TRUE(go.Hears(Channel{Band::B2G4, 6}, epoch + 90 * kMs));
}

}  // namespace
