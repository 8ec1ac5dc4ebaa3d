// Fault row "firmware assert under traffic": the firmware of a connected station asserts while the OS
// sends (50 packets of 1,500 bytes every 250 ms), and the recovery either brings the firmware back or
// cannot (the boot ROM answers no download command; the OS carries out no device reset, so the driver
// asks again). For 60 s of the stand-in's clock after the assert, nothing may come back to the OS as
// sent that the access point did not receive: a frame the chip refused, or any frame while the firmware
// is not back, is completed as not sent. The OS is told of a link that no longer works (asked to roam,
// not connected, or a device reset asked for). Every run ends clean as the sweep's do (sweep.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fw/ram.h"
#include "fw/rom.h"
#include "home_link.h"
#include "kshim/host/control.h"
#include "kshim/host/device_reset.h"
#include "kshim/host/wifi.h"
#include "support/chip_name.h"

namespace faults {
namespace asserttraffic {

struct Row {
    const char* name;
    bool recovers;
};

const Row kRows[] = {
    {"the recovery brings the firmware back", true},
    {"no download until the power goes (no device reset carried out)", false},
};

class FirmwareAssertUnderTraffic : public homelink::Folder<uint16_t> {
protected:
    static size_t Send(Node& n, uint32_t count)
    {
        std::vector<std::vector<uint8_t>> batch;
        for (uint32_t i = 0; i < count; ++i) {
            batch.push_back(homelink::ToWiredHost(n, std::string(1500, static_cast<char>('a' + i % 26))));
        }
        return n.wifi->SendData(batch);
    }

    void RunRow(const Row& row)
    {
        const uint16_t chip = GetParam();
        char what[200];
        std::snprintf(what, sizeof(what), "firmware assert under traffic, chip %04X, %s", chip, row.name);
        SCOPED_TRACE(what);
        kshim::host::DeviceResetClear();
        Rig rig(root_, homelink::kWorld, {chip});
        ASSERT_TRUE(rig.BringUp()) << rig.stoppedAt;
        Node& n = rig.At(0);
        n.wifi->SetTxQueueShape(4096, 8192);
        sim::air::AccessPoint* ap = rig.World().FindAccessPoint(homelink::kBssid);
        ap->SetEchoData(true);
        ASSERT_TRUE(homelink::Join(rig, n) && homelink::Echo(rig, n, "data before the assert")) << rig.stoppedAt;
        // The packets before the fault are reported once they have left the air: the counts start once
        // the OS has every packet it posted back.
        ASSERT_TRUE(rig.Wait([&] { return n.wifi->TxOutstanding() == 0; }, 100));
        const uint64_t apBefore = ap->GetRecord().dataFrames;
        const uint64_t completedBefore = n.wifi->TxCompleted();
        const uint64_t unsentBefore = n.wifi->TxUnsent();
        const size_t roamsBefore = n.wifi->RoamingNeededReasons().size();
        if (!row.recovers) {
            n.fw->Rom().Arm(sim::fw::Knob::Drop, sim::fw::kAnyCommand, 1000000);
        }
        size_t posted = Send(n, 50);
        n.hw->AssertFirmware();
        const int64_t end = kshim::host::ClockNow() + 60000 * 10000LL;
        while (kshim::host::ClockNow() < end && !rig.AnyGone()) {
            if (posted < 2050 && n.wifi->Connection().state == kshim::host::ConnectionState::Connected) {
                posted += Send(n, 50);
            }
            (void)rig.Wait([] { return false; }, 250);
        }
        // The link works again, or the OS was told it does not.
        const bool connected = n.wifi->Connection().state == kshim::host::ConnectionState::Connected;
        const bool told = n.wifi->RoamingNeededReasons().size() > roamsBefore || !connected ||
                          !kshim::host::DeviceResetRequests().empty();
        const bool flowing = !told && homelink::Echo(rig, n, "data after the assert");
        EXPECT_TRUE(flowing || told) << "60 s after the assert no data flows and the OS takes the link to be up";
        // What is still outstanding comes back too: the OS's disconnect takes the port down.
        if (n.wifi->Connection().state != kshim::host::ConnectionState::Disconnected) {
            (void)rig.Task(n, n.wifi->Disconnect(), kshim::host::kWdiTaskDisconnect, "disconnect");
        }
        (void)rig.Wait([&] { return n.wifi->TxOutstanding() == 0; }, 30000);
        const uint64_t markedSent = (n.wifi->TxCompleted() - completedBefore) - (n.wifi->TxUnsent() - unsentBefore);
        const uint64_t received = ap->GetRecord().dataFrames - apBefore;
        EXPECT_LE(markedSent, received) << markedSent << " packets came back as sent, the access point received "
                                        << received;
        char line[300];
        std::snprintf(line, sizeof(line),
                      "fault sweep: firmware assert under traffic | chip %04X | %s | %zu posted, %llu back as sent, "
                      "%llu received: %s | %s, %zu reset requests",
                      chip, row.name, posted, static_cast<unsigned long long>(markedSent),
                      static_cast<unsigned long long>(received), markedSent <= received ? "none sent that never left" : "NOT",
                      flowing ? "data flows again" : told ? "the OS was told" : "dead and connected",
                      kshim::host::DeviceResetRequests().size());
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f;
        }
        std::printf("%s\n", line);
        RecordProperty(row.recovers ? "recovers" : "fails", line);
    }
};

TEST_P(FirmwareAssertUnderTraffic, NothingComesBackAsSentThatNeverLeft)
{
    for (const Row& row : kRows) {
        RunRow(row);
    }
}

INSTANTIATE_TEST_SUITE_P(Traffic, FirmwareAssertUnderTraffic, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace asserttraffic
}  // namespace faults
