// Received frames the driver drops are not lost without a word: each is counted in the port's
// receive failures, which the OS reads with the statistics property. And the OS's receive path is up
// before any connection, as the OS brings the interface up with its adapter, so that the access
// point's first frames after an association (its EAPOL message 1) never find it closed.
#include <cstring>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "kshim/host/netadapter.h"

namespace e2e {
namespace {

using kshim::host::ConnectionState;

const char kTwoOffices[] = R"([[ap]]
name = "office"
ssid = "Office"
bssid = "02:00:00:05:95:0c"
band = "5"
channel = 36
signal = -48

[[ap]]
name = "neighbour"
ssid = "Neighbour"
bssid = "02:00:00:05:95:0d"
band = "5"
channel = 36
signal = -60
)";

class RxDrops : public EndToEnd {};

TEST_P(RxDrops, AFrameTheDriverDropsIsCountedWhereTheOsReadsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kTwoOffices));
    EXPECT_TRUE(wifi_->ReceivePathOpen()) << "the receive path is up before any connection";
    kshim::host::ConnectParameters p;
    p.allowedBssids = {kshim::host::MacAddress{0x02, 0x00, 0x00, 0x05, 0x95, 0x0c}};
    const Outcome o = ScanAndConnect("Office", p);
    ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
    const sim::air::Mac own = StationAddress();
    const std::vector<kshim::host::MacStatisticsRecord> before = wifi_->MacStatistics();
    ASSERT_EQ(before.size(), 2u) << "a unicast and a group-addressed record";
    // A frame of the neighbouring network the station has no business with, then one of its own
    // access point's.
    const int64_t now = kshim::host::ClockNow();
    world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x95, 0x0d})
        ->SendPayload(own, 0x88B5, {'n', 'o', 't', ' ', 'h', 'e', 'r', 's'}, now + 10000);
    world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x95, 0x0c})
        ->SendPayload(own, 0x88B5, {'h', 'e', 'r', 's'}, now + 20000);
    ASSERT_TRUE(wifi_->WaitReceivedData(1, 10000)) << "the access point's own frame reaches the OS";
    EXPECT_EQ(wifi_->TakeReceivedData().size(), 1u);
    const std::vector<kshim::host::MacStatisticsRecord> after = wifi_->MacStatistics();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].counters[kshim::host::kMacStatReceiveFailures],
              before[0].counters[kshim::host::kMacStatReceiveFailures] + 1)
        << "the neighbour's frame is one receive failure";
    EXPECT_EQ(after[1].counters[kshim::host::kMacStatReceiveFailures],
              before[1].counters[kshim::host::kMacStatReceiveFailures]);
}

// The statistics the OS reads belong to the link: after the OS disconnects and connects again, the
// counters start from 0 and count the new link's frames only (here the neighbour's frames the driver
// drops, each a receive failure of the unicast record).
TEST_P(RxDrops, TheStatisticsStartOverWithEachLink)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kTwoOffices));
    const kshim::host::MacAddress office = {0x02, 0x00, 0x00, 0x05, 0x95, 0x0c};
    sim::air::AccessPoint* own = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x95, 0x0c});
    sim::air::AccessPoint* neighbour = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x95, 0x0d});
    ASSERT_NE(own, nullptr);
    ASSERT_NE(neighbour, nullptr);
    kshim::host::ConnectParameters p;
    p.allowedBssids = {office};
    // Each link: the neighbour sends `dropped` frames to the station, then the station's own access
    // point one, which reaches the OS after them.
    const struct {
        const char* link;
        uint64_t dropped;
    } links[] = {{"the first link", 3}, {"the link after a disconnect", 1}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.link);
        const Outcome o = ScanAndConnect("Office", p);
        ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
        const std::vector<kshim::host::MacStatisticsRecord> start = wifi_->MacStatistics();
        ASSERT_EQ(start.size(), 2u);
        EXPECT_EQ(start[0].counters[kshim::host::kMacStatReceiveFailures], 0u) << "nothing counted on this link yet";
        const sim::air::Mac station = StationAddress();
        const int64_t now = kshim::host::ClockNow();
        for (uint64_t i = 0; i < link.dropped; ++i) {
            neighbour->SendPayload(station, 0x88B5, {'n', 'o', 't', ' ', 'h', 'e', 'r', 's'},
                                   now + 10000 * static_cast<int64_t>(i + 1));
        }
        own->SendPayload(station, 0x88B5, {'h', 'e', 'r', 's'}, now + 10000 * static_cast<int64_t>(link.dropped + 1));
        ASSERT_TRUE(wifi_->WaitReceivedData(1, 10000)) << "the access point's own frame reaches the OS";
        EXPECT_EQ(wifi_->TakeReceivedData().size(), 1u);
        const std::vector<kshim::host::MacStatisticsRecord> after = wifi_->MacStatistics();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].counters[kshim::host::kMacStatReceiveFailures], link.dropped);
        ASSERT_EQ(wifi_->Disconnect(office, 3), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
        ASSERT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RxDrops, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), ChipName);

}  // namespace
}  // namespace e2e
