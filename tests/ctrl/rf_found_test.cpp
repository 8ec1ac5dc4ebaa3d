// The control tool's RF test scan for a network that is on the air: the answer is the network's BSSID,
// its channel and ten pairs of signal values, one pair per scan. The station is not connected: the
// network is none of its own, and the scan's results still reach the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "air/world.h"
#include "request_helpers.h"
#include "private_request_fixture.h"

namespace {

using namespace ctrltest;

constexpr ULONG kRfTestScan = 0xFFFCF016;

class RfTestFound : public PrivateRequestTest {};

TEST_F(RfTestFound, TheNetworksEntryAnswersWithTenSignalPairsFromTenScans)
{
    Up(0x3502);
    std::string error;
    std::unique_ptr<sim::air::World> world = sim::air::World::FromText(
        "[[ap]]\nssid = \"rflab\"\nbssid = \"02:0a:0b:0c:0d:0e\"\nband = \"2.4\"\nchannel = 6\nsignal = -50\n", &error);
    ASSERT_TRUE(world) << error;
    world->Attach(*firmware_);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    Quiesce();
    const size_t before = LegacyCommandsOf(Ram(), 0x03).size();
    Bytes record(68, 0);
    std::memcpy(record.data() + 4, "rflab", 5);
    record[63] = 1;  // 2.4 GHz
    DeviceControlRequest r = Request(kRfTestScan, record);
    ASSERT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 68u);
    const Bytes out = r.Output();
    EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 42), (Bytes{0x02, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}));
    EXPECT_EQ(out[42], 6) << "the channel";
    // The network's two signal values (-50 dBm on the air) after each scan: the first scan's pair, then
    // nine repeats.
    for (size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(out[43 + k], 0xCE) << k;
        EXPECT_EQ(out[53 + k], 0xCE) << k;
    }
    Quiesce();
    EXPECT_EQ(LegacyCommandsOf(Ram(), 0x03).size(), before + 10) << "one scan per pair";
    EXPECT_EQ(Adapter()->Mlme.Scan.RfTestMode, 0);
    EXPECT_EQ(Adapter()->PortList[0]->Mlme.SyncMachine.CurrState, 0u) << "port 0's sync machine back to idle";
}

}  // namespace
