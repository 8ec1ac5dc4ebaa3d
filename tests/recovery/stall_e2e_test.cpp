// A data path the chip stops taking frames from, end to end: the OS's Wi-Fi service is connected to an
// access point and sends under load while the chip's transmit DMA is held for 20 s. The command
// time-outs of the hold start the firmware-level recovery. Observed at the boundaries only: the
// packets the OS gets back, the frames the access point receives, the chip's subsystem resets and the
// OS's device reset requests.
#include <cstdio>
#include <cstring>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/netadapter.h"

namespace stall_e2e {
namespace {

using kshim::host::ConnectionState;
using kshim::host::MacAddress;
constexpr int64_t kUnitsPerMs = 10000;
const sim::air::Mac kLabBssid = {0x02, 0x00, 0x00, 0x0A, 0xB0, 0x01};

const char kLab[] = R"([[ap]]
name = "lab"
ssid = "Lab"
bssid = "02:00:00:0a:b0:01"
band = "2.4"
channel = 6
signal = -45
phy = ["ht"]
)";

class HeldTransmitDma : public e2e::EndToEnd {
protected:
    void SetUp() override
    {
        e2e::EndToEnd::SetUp();
        kshim::host::DeviceResetClear();
    }

    MacAddress Own() const
    {
        MacAddress own{};
        for (NETADAPTER a : kshim::host::NetAdaptersOf(device_->Handle())) {
            kshim::host::NetAdapterRecord r;
            if (kshim::host::DescribeNetAdapter(a, &r) && r.portId == 0 && r.currentAddress.size() == 6) {
                std::memcpy(own.data(), r.currentAddress.data(), 6);
            }
        }
        return own;
    }

    // `count` frames to the wired host behind the access point, numbered on; how many the queue took.
    size_t Send(uint32_t count)
    {
        std::vector<std::vector<uint8_t>> batch;
        for (uint32_t i = 0; i < count; ++i) {
            batch.push_back(e2e::ToWiredHost(bssid_, own_, next_++, 1500));
        }
        return wifi_->SendData(batch);
    }

    // Lets simulated time run to `until` while the service reads its indications.
    void RunTo(int64_t until)
    {
        while (kshim::host::ClockNow() < until && wifi_->Connection().state == ConnectionState::Connected) {
            (void)wifi_->WaitState(ConnectionState::Disconnected, 100, until);
        }
    }

    MacAddress bssid_{};
    MacAddress own_{};
    uint32_t next_ = 0;
};

// Under load the chip's transmit DMA stops for 20 s: the packets the OS gets back during the hold are
// marked unsent (the access point received none of them), and a recovery that leaves the chip without a
// working data path ends in the OS being told (the platform-level device reset request) at once, not in a
// link the OS takes to be up while nothing goes out. Once the DMA runs again the link either carries data
// again or the OS has been asked to reset the device.
TEST_P(HeldTransmitDma, PacketsComeBackUnsentAndADeadDataPathIsReported)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kLab));
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kLabBssid);
    ASSERT_NE(ap, nullptr);
    ap->SetEchoData(true);
    wifi_->SetTxQueueShape(4096, 8192);
    const Outcome o = ScanAndConnect("Lab");
    ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
    bssid_ = wifi_->Connection().bssid;
    own_ = Own();
    ASSERT_EQ(Send(20), 20u);
    ASSERT_TRUE(wifi_->WaitReceivedData(20, 20000)) << "the link carries data before the hold";
    (void)wifi_->TakeReceivedData();

    const uint64_t apBefore = ap->GetRecord().dataFrames;
    const uint64_t completedBefore = wifi_->TxCompleted();
    const uint64_t unsentBefore = wifi_->TxUnsent();
    const uint64_t restartsBefore = chip_->SubsystemRestarts();
    chip_->SetTxHold(true);
    const int64_t held = kshim::host::ClockNow();
    const int64_t released = held + 20000 * kUnitsPerMs;
    size_t posted = 0;
    while (kshim::host::ClockNow() < released && wifi_->Connection().state == ConnectionState::Connected) {
        if (posted < 2050) {
            posted += Send(50);
        }
        RunTo(std::min(released, kshim::host::ClockNow() + 500 * kUnitsPerMs));
    }
    EXPECT_EQ(ap->GetRecord().dataFrames, apBefore) << "the chip took no frame while held";
    const uint64_t completed = wifi_->TxCompleted() - completedBefore;
    EXPECT_EQ(wifi_->TxUnsent() - unsentBefore, completed) << "packets that never left came back as sent";
    const uint64_t restarts = chip_->SubsystemRestarts() - restartsBefore;
    const std::vector<kshim::host::DeviceResetRequest> duringHold = kshim::host::DeviceResetRequests();
    if (restarts != 0) {
        // A recovery reset the Wi-Fi subsystem and the chip still takes no frame: the OS must know.
        ASSERT_FALSE(duringHold.empty()) << restarts << " subsystem resets, no frame out, and the OS still takes the link to be up";
        EXPECT_EQ(duringHold[0].type, PlatformLevelDeviceReset);
        EXPECT_LE(duringHold[0].time, released);
    }
    std::printf("during the hold: %llu packets back, %llu subsystem resets, %zu reset requests\n",
                static_cast<unsigned long long>(completed), static_cast<unsigned long long>(restarts), duringHold.size());

    // Released: within a minute a frame sent now reaches the access point and its echo comes back, or
    // the OS has been asked to reset the device.
    chip_->SetTxHold(false);
    const uint64_t apReleased = ap->GetRecord().dataFrames;
    const int64_t limit = kshim::host::ClockNow() + 60000 * kUnitsPerMs;
    bool flowing = false;
    while (!flowing && kshim::host::ClockNow() < limit && kshim::host::DeviceResetRequests().empty()) {
        (void)Send(1);
        RunTo(std::min(limit, kshim::host::ClockNow() + 1000 * kUnitsPerMs));
        flowing = ap->GetRecord().dataFrames > apReleased && !wifi_->TakeReceivedData().empty();
    }
    EXPECT_TRUE(flowing || !kshim::host::DeviceResetRequests().empty())
        << "a minute after the release no frame reaches the access point and the OS was told nothing";
}

INSTANTIATE_TEST_SUITE_P(Chips, HeldTransmitDma, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
}  // namespace stall_e2e
