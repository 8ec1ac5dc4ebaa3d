// Fault row "resume with a standing command time-out": the connected station goes to sleep with
// wake-on-WLAN armed while the firmware answers none of its commands, so a command waits in vain and the
// command-time-out mark is set; the recovery that mark asks for does not run its Wi-Fi subsystem reset
// (recovery switched off, or the firmware-level recovery masked out), so the mark stands. The chip
// loses its firmware during the sleep, and the firmware answers again. The resume must reset the
// subsystem, download the firmware again (its commands go out), ask the OS to roam (reason 10), and
// after the OS's roam the link carries data. Every run ends clean as the sweep's do (sweep.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "fw/ram.h"
#include "home_link.h"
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

// Recovery switched off; the firmware-level recovery (bit 0 of the mask) left out.
const Row kRows[] = {
    {"recovery off (\"SysRcvyEn\" 0)", 0, 7},
    {"no firmware-level recovery (\"FwStallRecovery\" 6)", 1, 6},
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
        // From here on the firmware carries its commands out and answers none of them.
        unsigned taken = 0;
        n.fw->Ram().SetCommandHook([&taken](unsigned) {
            ++taken;
            return false;
        });
        kshim::host::SleepOptions sleep;
        sleep.wake = kshim::host::SleepOptions::Wake::Arm;
        ASSERT_EQ(rig.Os().Sleep(n.device, sleep), STATUS_SUCCESS);
        const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
        ASSERT_EQ(a->FwCmd.CmdTimeout, 1) << "a command of the sleep waited in vain (" << taken << " taken)";
        // The chip loses its firmware while the host sleeps; the firmware it gets again answers.
        n.fw->PowerCycle();
        n.fw->Ram().SetCommandHook(nullptr);
        const unsigned romCommandsBefore = n.fw->Rom().commandsSeen();
        const size_t roamsBefore = n.wifi->RoamingNeededReasons().size();

        EXPECT_EQ(rig.Os().Resume(n.device), STATUS_SUCCESS) << "the resume downloads the firmware again";
        EXPECT_EQ(n.device->State(), kshim::host::DeviceState::Started);
        EXPECT_GT(n.fw->Rom().commandsSeen(), romCommandsBefore) << "the download's commands reached the firmware";
        bool roamed = rig.Wait([&] { return n.wifi->RoamingNeededReasons().size() > roamsBefore; }, 20000) &&
                      n.wifi->RoamingNeededReasons().size() > roamsBefore;
        EXPECT_TRUE(roamed) << "no roaming-needed indication after the lost firmware";
        if (roamed) {
            EXPECT_EQ(n.wifi->RoamingNeededReasons().back(), 10u);
        }
        const bool flowing = roamed && homelink::Roam(rig, n) && homelink::Echo(rig, n, "data after the resume");
        EXPECT_TRUE(flowing) << "after the resume and the OS's roam the link carries no data (stopped at \""
                             << rig.stoppedAt << "\")";
        char line[300];
        std::snprintf(line, sizeof(line),
                      "fault sweep: resume with a standing command time-out | chip %04X | %s | resume 0x%08X, %s", chip,
                      row.name, static_cast<unsigned>(n.device->State() == kshim::host::DeviceState::Started ? 0 : 1),
                      flowing ? "data flows again after the roam the driver asked for" : "no data");
        for (const std::string& f : rig.Finish()) {
            ADD_FAILURE() << f;
        }
        std::printf("%s\n", line);
        RecordProperty(row.sysRcvyEn == 0 ? "recoveryOff" : "noL05", line);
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
