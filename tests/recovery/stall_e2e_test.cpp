// A data path the chip stops taking frames from, end to end: the OS's Wi-Fi service is connected to an
// access point and sends under load while the chip's transmit DMA is held for 0.5 s, 5 s or 20 s (a
// long hold also stops the command ring: the command time-outs start the firmware-level recovery).
// Observed at the boundaries only: the packets the OS gets back, the frames the access point receives,
// the OS's view of the link and the OS's device reset requests.
#include <cstdio>
#include <cstring>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/netadapter.h"
#include "fw/rom.h"
#include "support/eventually.h"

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

    // `count` frames to the wired host behind the access point, numbered on; how many the queue took.
    size_t Send(uint32_t count)
    {
        std::vector<std::vector<uint8_t>> batch;
        for (uint32_t i = 0; i < count; ++i) {
            batch.push_back(e2e::ToWiredHost(bssid_, own_, next_++, 1500));
        }
        return wifi_->SendData(batch);
    }

    // Lets simulated time run to `until` while the service reads its indications (stops early when the
    // OS learns the link is down).
    void RunTo(int64_t until)
    {
        while (kshim::host::ClockNow() < until && wifi_->Connection().state == ConnectionState::Connected) {
            (void)wifi_->WaitState(ConnectionState::Disconnected, 100, until);
        }
    }

    // The OS was told the link is not working: it is no longer connected, or a device reset was asked.
    bool OsTold() const
    {
        return wifi_->Connection().state != ConnectionState::Connected || !kshim::host::DeviceResetRequests().empty();
    }

    // Under load the chip's transmit DMA stops for `holdMs`: every packet the OS gets back during the
    // hold is marked unsent (the access point received none). Once the DMA runs again, the link carries
    // data again within 30 s (the transmit-stall watch's 14 s and one firmware recovery with its 10 s
    // guard), or the OS has been told it does not (link down or a device reset request): never a link
    // the OS takes to be up with nothing going out.
    void HoldUnderLoad(int64_t holdMs)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kLab));
        sim::air::AccessPoint* ap = world_->FindAccessPoint(kLabBssid);
        ASSERT_NE(ap, nullptr);
        ap->SetEchoData(true);
        wifi_->SetTxQueueShape(4096, 8192);
        const Outcome o = ScanAndConnect("Lab");
        ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
        bssid_ = wifi_->Connection().bssid;
        own_ = StationAddress();
        ASSERT_EQ(Send(20), 20u);
        ASSERT_TRUE(wifi_->WaitReceivedData(20, 20000)) << "the link carries data before the hold";
        (void)wifi_->TakeReceivedData();
        // Each packet is reported sent once its frame has left the air, in the chip's next gathering of
        // transmit-done reports (every 2 ms), which may come after its echo: the counts start once the
        // OS has every packet it posted back.
        ASSERT_TRUE(qzl_test::Eventually([&] { return wifi_->TxOutstanding() == 0; })) << "packets before the hold";

        const uint64_t apBefore = ap->GetRecord().dataFrames;
        const uint64_t completedBefore = wifi_->TxCompleted();
        const uint64_t unsentBefore = wifi_->TxUnsent();
        chip_->SetTxHold(true);
        const int64_t released = kshim::host::ClockNow() + holdMs * kUnitsPerMs;
        size_t posted = 0;
        while (kshim::host::ClockNow() < released && wifi_->Connection().state == ConnectionState::Connected) {
            if (posted < 2050) {
                posted += Send(50);
            }
            RunTo(std::min(released, kshim::host::ClockNow() + 250 * kUnitsPerMs));
    }
    EXPECT_EQ(ap->GetRecord().dataFrames, apBefore) << "the chip took no frame while held";
    const uint64_t completed = wifi_->TxCompleted() - completedBefore;
    EXPECT_EQ(wifi_->TxUnsent() - unsentBefore, completed) << "packets that never left came back as sent";
    std::printf("during the %lld ms hold: %zu packets posted, %llu back (all unsent), %zu reset requests, %s\n",
                static_cast<long long>(holdMs), posted, static_cast<unsigned long long>(completed),
                kshim::host::DeviceResetRequests().size(),
                wifi_->Connection().state == ConnectionState::Connected ? "connected" : "not connected");

    // Released: a frame sent now reaches the access point and its echo comes back within 30 s, or the
    // OS has been told the link does not work.
    chip_->SetTxHold(false);
    const int64_t releasedAt = kshim::host::ClockNow();
    const uint64_t apReleased = ap->GetRecord().dataFrames;
    const int64_t limit = releasedAt + 30000 * kUnitsPerMs;
    bool flowing = false;
    while (!flowing && kshim::host::ClockNow() < limit && !OsTold()) {
        (void)Send(1);
        RunTo(std::min(limit, kshim::host::ClockNow() + 500 * kUnitsPerMs));
        flowing = ap->GetRecord().dataFrames > apReleased && !wifi_->TakeReceivedData().empty();
    }
    std::printf("after the release: %s after %lld ms\n",
                flowing ? "data flows" : (OsTold() ? "the OS was told" : "nothing"),
                static_cast<long long>((kshim::host::ClockNow() - releasedAt) / kUnitsPerMs));
    EXPECT_TRUE(flowing || OsTold())
        << "30 s after the release no frame reaches the access point and the OS still takes the link to be up";
    }

    MacAddress bssid_{};
    MacAddress own_{};
    uint32_t next_ = 0;
};

TEST_P(HeldTransmitDma, HalfASecond) { HoldUnderLoad(500); }
TEST_P(HeldTransmitDma, FiveSeconds) { HoldUnderLoad(5000); }
TEST_P(HeldTransmitDma, TwentySeconds) { HoldUnderLoad(20000); }

INSTANTIATE_TEST_SUITE_P(Chips, HeldTransmitDma, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

// The firmware fails on a connected station while the OS sends (one frame every 500 ms): the chip's
// firmware asserts (it stops taking anything off the transmit rings and raises its assert bit of the
// MCU-to-host status), or the chip reports a PCIe error in its PCIe MAC status (bit 8 on the second
// generation, bit 16 on the third). The driver recovers the firmware: within 30 s a frame reaches
// the access point and its echo comes back. When the firmware cannot be downloaded again (the boot ROM
// answers nothing after the subsystem reset), the link cannot work: within 30 s the OS has been told
// (a device reset request, or not connected). Either way, no packet comes back as sent that the access
// point did not receive.
class FirmwareFault : public HeldTransmitDma {
protected:
    enum class Fault { Assert, PcieError };

    void Fail(Fault fault, bool downloadFails, int times = 1)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kLab));
        sim::air::AccessPoint* ap = world_->FindAccessPoint(kLabBssid);
        ASSERT_NE(ap, nullptr);
        ap->SetEchoData(true);
        const Outcome o = ScanAndConnect("Lab");
        ASSERT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
        bssid_ = wifi_->Connection().bssid;
        own_ = StationAddress();
        ASSERT_EQ(Send(20), 20u);
        ASSERT_TRUE(wifi_->WaitReceivedData(20, 20000)) << "the link carries data before the fault";
        (void)wifi_->TakeReceivedData();
        // The counts start once the OS has every packet it posted back (each is reported sent in the
        // chip's next gathering of transmit-done reports after its frame left the air).
        ASSERT_TRUE(qzl_test::Eventually([&] { return wifi_->TxOutstanding() == 0; })) << "packets before the fault";

        for (int round = 0; round < times; ++round) {
            SCOPED_TRACE(testing::Message() << "fault " << round + 1);
            if (round != 0) {
                // Past the 10 s in which a recovery keeps the next one out.
                RunTo(kshim::host::ClockNow() + 12000 * kUnitsPerMs);
                ASSERT_FALSE(OsTold());
            }
            const uint64_t apBefore = ap->GetRecord().dataFrames;
            const uint64_t completedBefore = wifi_->TxCompleted();
            const uint64_t unsentBefore = wifi_->TxUnsent();
            const uint64_t restarts = chip_->SubsystemRestarts();
            if (downloadFails) {
                firmware_->Rom().Arm(sim::fw::Knob::Drop, sim::fw::kAnyCommand, 1000000);
            }
            if (fault == Fault::Assert) {
                chip_->AssertFirmware();
            } else {
                chip_->RaiseMacStatus(GetParam() == 0x3502 ? 0x100 : 0x10000);
            }
            const int64_t faultAt = kshim::host::ClockNow();
            const int64_t limit = faultAt + 30000 * kUnitsPerMs;
            uint64_t apAt = apBefore;
            bool flowing = false;
            while (!flowing && kshim::host::ClockNow() < limit && !OsTold()) {
                apAt = ap->GetRecord().dataFrames;
                (void)wifi_->TakeReceivedData();
                (void)Send(1);
                RunTo(std::min(limit, kshim::host::ClockNow() + 500 * kUnitsPerMs));
                flowing = ap->GetRecord().dataFrames > apAt && !wifi_->TakeReceivedData().empty();
            }
            std::printf("chip %04X, %s%s: %s after %lld ms, %llu subsystem resets, %zu reset requests\n", GetParam(),
                        fault == Fault::Assert ? "firmware assert" : "PCIe error",
                        downloadFails ? ", no download afterwards" : "",
                        flowing ? "data flows" : (OsTold() ? "the OS was told" : "nothing"),
                        static_cast<long long>((kshim::host::ClockNow() - faultAt) / kUnitsPerMs),
                        static_cast<unsigned long long>(chip_->SubsystemRestarts() - restarts),
                        kshim::host::DeviceResetRequests().size());
            EXPECT_GT(chip_->SubsystemRestarts(), restarts) << "the firmware recovery resets the Wi-Fi subsystem";
            if (times > 1) {
                // The assert itself starts the recovery: data flows again well before the 14 s transmit-stall
                // watch would take the link for stalled.
                EXPECT_LT(kshim::host::ClockNow() - faultAt, 14000 * kUnitsPerMs);
            }
            if (downloadFails) {
                EXPECT_FALSE(flowing);
                EXPECT_TRUE(OsTold()) << "30 s after a recovery that could not bring the firmware back the OS still takes the "
                                         "link to be up";
                const std::vector<kshim::host::DeviceResetRequest> requests = kshim::host::DeviceResetRequests();
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(requests[0].type, PlatformLevelDeviceReset);
            } else {
                EXPECT_TRUE(flowing) << "30 s after the fault no frame and echo get through";
                EXPECT_TRUE(kshim::host::DeviceResetRequests().empty());
            }
            const uint64_t markedSent = (wifi_->TxCompleted() - completedBefore) - (wifi_->TxUnsent() - unsentBefore);
            EXPECT_LE(markedSent, ap->GetRecord().dataFrames - apBefore) << "packets the chip did not send came back as sent";
        }
    }
};

TEST_P(FirmwareFault, AssertsAndIsRecovered) { Fail(Fault::Assert, false); }
TEST_P(FirmwareFault, ReportsAPcieErrorAndIsRecovered) { Fail(Fault::PcieError, false); }
TEST_P(FirmwareFault, AssertsAndCannotBeDownloadedAgain) { Fail(Fault::Assert, true); }
// A later assert is recovered as the first was: each recovery leaves the interrupt work ready for the next.
TEST_P(FirmwareFault, AssertsTwiceAndIsRecoveredEachTime) { Fail(Fault::Assert, false, 2); }

INSTANTIATE_TEST_SUITE_P(Chips, FirmwareFault, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
}  // namespace stall_e2e
