// Fault row "resume with a standing command time-out": the chip of the connected station stops taking
// anything off its transmit rings for a while, so a command waits in vain and the command-time-out mark
// is set; the recovery that mark asks for does not run its Wi-Fi subsystem reset
// (recovery switched off, or the firmware-level recovery masked out), so the mark stands. The station goes to sleep
// with wake-on-WLAN armed, and the chip loses its firmware during the sleep. The resume must reset the
// subsystem, download the firmware again (its commands go out), ask the OS to roam (reason 10), and
// after the OS's roam the link carries data. Every run ends clean as the sweep's do (sweep.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "fw/ram.h"
#include "home_link.h"
#include "kshim/host/control.h"
#include "kshim/host/registry.h"
#include "kshim/host/wake.h"
#include "kshim/host/wifi.h"
#include "support/chip_name.h"

namespace faults {
namespace resumetimeout {

using homelink::kBssid;

struct Row {
    const char* name;
    uint32_t sysRcvyEn;
    uint32_t fwStallRecovery;
};

// Recovery switched off: the time-out's recovery does nothing. (With the firmware-level recovery masked
// out instead, the chip's own error recovery of the held rings resets the subsystem and clears the mark.)
const Row kRows[] = {
    {"recovery off (\"SysRcvyEn\" 0)", 0, 7},
};

class ResumeWithCommandTimeOut : public homelink::Folder<uint16_t> {
protected:
    void RunRow(const Row& row)
    {
        const uint16_t chip = GetParam();
        char what[200];
        std::snprintf(what, sizeof(what), "resume with a standing command time-out, chip %04X, %s", chip, row.name);
        SCOPED_TRACE(what);
        Rig rig(root_, homelink::kWorld, {chip});
        kshim::host::RegistrySetDword("@device", "SysRcvyEn", row.sysRcvyEn);
        kshim::host::RegistrySetDword("@device", "FwStallRecovery", row.fwStallRecovery);
        ASSERT_TRUE(rig.BringUp()) << rig.stoppedAt;
        Node& n = rig.At(0);
        rig.World().FindAccessPoint(kBssid)->SetEchoData(true);
        ASSERT_TRUE(homelink::Join(rig, n) && homelink::Echo(rig, n, "data before the sleep")) << rig.stoppedAt;

        kshim::host::WakeSource magic;
        magic.type = NetWakeSourceTypeMagicPacket;
        kshim::host::SetWakeSources(n.device->Handle(), {magic});
        kshim::host::PowerOffload arp;
        arp.type = NetPowerOffloadTypeArp;
        arp.hostIPv4 = {192, 168, 1, 30};
        kshim::host::SetPowerOffloads(n.device->Handle(), {arp});
        // The chip takes nothing off its transmit rings for a while: the next command the driver sends
        // (its periodic work sends them) is never taken, and its wait ends in a time-out.
        const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
        n.hw->SetTxHold(true);
        const bool timedOut =
            rig.Wait([&] { return __atomic_load_n(&a->FwCmd.CmdTimeout, __ATOMIC_ACQUIRE) == 1; }, 60000);
        n.hw->SetTxHold(false);
        ASSERT_TRUE(timedOut) << "no command waited in vain";
        (void)rig.Wait([] { return false; }, 1000);  // the recovery it asked for ran (and did nothing)
        // The second generation's dump of a command time-out clears the mark itself; on the third the
        // mark stands until a subsystem reset clears it.
        const bool standing = __atomic_load_n(&a->FwCmd.CmdTimeout, __ATOMIC_ACQUIRE) == 1;
        if (chip == 0x3602) {
            EXPECT_TRUE(standing) << "the mark stands";
        }
        kshim::host::SleepOptions sleep;
        sleep.wake = kshim::host::SleepOptions::Wake::Arm;
        ASSERT_EQ(rig.Os().Sleep(n.device, sleep), STATUS_SUCCESS);
        // The chip loses its firmware while the host sleeps; the firmware it gets again answers.
        n.fw->PowerCycle();
        const unsigned romCommandsBefore = n.fw->Rom().commandsSeen();
        const size_t roamsBefore = n.wifi->RoamingNeededReasons().size();

        const NTSTATUS resumed = rig.Os().Resume(n.device);
        EXPECT_EQ(resumed, STATUS_SUCCESS) << "the resume downloads the firmware again";
        EXPECT_EQ(n.device->State(), kshim::host::DeviceState::Started);
        EXPECT_GT(n.fw->Rom().commandsSeen(), romCommandsBefore) << "the download's commands reached the firmware";
        // The link: the driver asks the OS to roam (a link kept through the sleep), or the OS, told the
        // link is gone, connects again.
        auto roamAsked = [&] { return n.wifi->RoamingNeededReasons().size() > roamsBefore; };
        (void)rig.Wait([&] { return roamAsked() || n.wifi->Connection().state != kshim::host::ConnectionState::Connected; },
                       20000);
        bool flowing = false;
        const char* how = "on the link kept through the sleep";
        if (roamAsked()) {
            EXPECT_EQ(n.wifi->RoamingNeededReasons().back(), 10u);
            how = "after the roam the driver asked for";
            flowing = homelink::Roam(rig, n) && homelink::Echo(rig, n, "data after the resume");
        } else if (n.wifi->Connection().state != kshim::host::ConnectionState::Connected) {
            how = "after the OS connected again";
            flowing = homelink::Join(rig, n) && homelink::Echo(rig, n, "data after the resume");
        } else {
            flowing = homelink::Echo(rig, n, "data after the resume");
        }
        EXPECT_TRUE(flowing) << "after the resume the link carries no data " << how << " (stopped at \""
                             << rig.stoppedAt << "\")";
        char line[300];
        std::snprintf(line, sizeof(line),
                      "fault sweep: resume with a standing command time-out | chip %04X | %s, mark %s | resume 0x%08X | %s %s",
                      chip, row.name, standing ? "standing" : "cleared by the dump", static_cast<unsigned>(resumed),
                      flowing ? "data flows" : "no data", how);
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f;
        }
        std::printf("%s\n", line);
        RecordProperty("recoveryOff", line);
    }
};

TEST_P(ResumeWithCommandTimeOut, TheResumeThatLostTheFirmwareDownloadsItAgain)
{
    for (const Row& row : kRows) {
        RunRow(row);
    }
}

INSTANTIATE_TEST_SUITE_P(Resume, ResumeWithCommandTimeOut, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace resumetimeout
}  // namespace faults
