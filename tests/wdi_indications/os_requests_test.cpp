// What the OS learns after a few of its requests: a Wi-Fi Direct discovery asked for right after the OS's
// low-latency hint ends at once (the radio stays on the link), and a network the firmware found while
// the OS slept is told with the channel the radio is on.
#include "Common/qzcmd_scan.h"
#include "kshim/host/control.h"
#include "wdiind_support.h"

namespace {

using kshim::host::WdiIndication;
using wdiind_test::IndTest;
using wdiind_test::Tlv;
using wdiind_test::U32;

constexpr uint16_t kDiscoveryCompleteCode = 0x003D;  // NDIS_STATUS_WDI_INDICATION_P2P_DISCOVERY_COMPLETE
constexpr uint16_t kSetConnectionQuality = 32;
constexpr uint16_t kP2pDiscoverTask = 5;

class LowLatencyDiscovery : public IndTest {
protected:
    // The clock runs by itself again for the device's removal (a discovery's scan may be held).
    void TearDown() override
    {
        kshim::host::ClockSetAuto();
        IndTest::TearDown();
    }

    // The OS's discover task (a social scan) on WDI port 2, its scan held on the manual clock.
    void Discover(uint32_t transactionId)
    {
        kshim::host::ClockSetManual();
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.ScanMode.ScanType = 1;
        ASSERT_EQ(Send(kP2pDiscoverTask, 2, transactionId, wdiind_test::DiscoverTlvs(d)).Status(), STATUS_SUCCESS);
        Quiesce();
        ASSERT_TRUE(qzl_test::Settle());
    }
};

// The hint (connection quality 2) the OS gave a Wi-Fi Direct client a moment ago keeps a discovery
// from taking the radio away: the discovery ends at once with success and no scan. With
// "BckScanInterval" 0 no hint is recent, and the same request starts its scan.
TEST_F(LowLatencyDiscovery, ADiscoveryWithinTheIntervalAfterTheHintEndsAtOnce)
{
    ASSERT_EQ(Adapter()->RegistryBlock.BckScanInterval, 300u) << "the configuration's default, in seconds";
    ASSERT_NE(WifiDirectDevicePort(2), nullptr);
    ASSERT_NE(WifiDirectPort(3, 32, WFD_CLIENT), nullptr);
    ASSERT_EQ(Send(kSetConnectionQuality, 3, 0x31, kshim::host::WdiTlv(WDI_TLV_CONNECTION_QUALITY_PARAMETERS, {2, 0, 0, 0}))
                  .Status(),
              STATUS_SUCCESS);
    kshim::host::WifiClearIndications();

    ASSERT_NO_FATAL_FAILURE(Discover(0x51));
    std::vector<WdiIndication> done = Seen(kDiscoveryCompleteCode);
    ASSERT_EQ(done.size(), 1u) << "the discovery ends at once";
    EXPECT_EQ(done[0].Status(), 0u);
    EXPECT_EQ(done[0].TransactionId(), 0x51u);
    EXPECT_EQ(ReadOnce(Adapter()->P2pDiscoveryRunning), 0) << "no discovery scan";

    kshim::host::ClockSetAuto();
    ASSERT_NO_FATAL_FAILURE(StoreConfig({{"BckScanInterval", 0}}));
    kshim::host::WifiClearIndications();
    ASSERT_NO_FATAL_FAILURE(Discover(0x52));
    EXPECT_TRUE(Seen(kDiscoveryCompleteCode).empty()) << "the discovery scan runs";
    EXPECT_EQ(ReadOnce(Adapter()->P2pDiscoveryRunning), 1);
}

// The network-list offload's discovery names the channel and band the radio is on (the firmware's
// channel grant of 149 on 5 GHz here), not a port's channel.
TEST_F(IndTest, AnOffloadDiscoveryNamesTheChannelTheRadioIsOn)
{
    ASSERT_NE(Port()->Channel.PrimaryChannel, 149);
    QzCmdChPrivilegeRecordGrant(Adapter(), Port()->BssIndex, 149, BAND_5G);
    std::vector<uint8_t> beacon(24, 0);
    beacon[0] = 0x80;
    for (int i = 0; i < 6; ++i) {
        beacon[16 + i] = static_cast<uint8_t>(0xB0 + i);
    }
    beacon.insert(beacon.end(), {1, 2, 3});
    WdiGeneratorEventIndicateNLODiscovery(Adapter(), Port(), beacon.data(), static_cast<ULONG>(beacon.size()), -60);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_NLO_DISCOVERY);
    ASSERT_EQ(seen.size(), 1u);
    const std::vector<uint8_t> channel = Tlv(seen[0], WDI_TLV_CHANNEL_INFO);
    EXPECT_EQ(U32(channel, 0), 149u);
    EXPECT_EQ(U32(channel, 4), 2u) << "the 5 GHz band id";
}

}  // namespace
