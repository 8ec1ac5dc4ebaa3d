// The firmware of the device whose OS sends a GO negotiation request stops for good as the OS's send
// task begins: it takes what the host gives it off the command ring and carries out nothing (no
// command answered, no frame sent, so no transmit status ever). The task's channel request waits out
// the driver's 10 s for its answer while the task's own time-out (the OS's 2 s) runs out, and the
// driver then recovers the chip (which, with the firmware silent, ends in the request for a
// platform-level reset). The OS's send task must still complete, with a failure, by the end of the
// channel request's wait: an OS left waiting for it would hang its Wi-Fi Direct operation for good.
// The peer's OS hears nothing of the request, and the removal and unload end clean.
#include <cstdio>
#include <string>

#include "direct_pair.h"
#include "home_link.h"
#include "kshim/host/control.h"
#include "support/chip_name.h"
#include "sweep.h"

namespace faults {
namespace {

class P2pSendStall : public homelink::Folder<uint16_t> {};

TEST_P(P2pSendStall, TheOsSendTaskCompletesWithAFailureWhenTheFirmwareStopsDuringIt)
{
    const uint16_t chip = GetParam();
    const uint16_t other = chip == 0x3502 ? 0x3602 : 0x3502;
    Rig rig(root_, DevicesWorld(chip, other), {chip, other});
    ASSERT_TRUE(DiscoveredDirectPair(rig)) << rig.stoppedAt;
    Node& laptop = rig.At(0);
    kshim::host::WifiDirectService& phone = *rig.direct[1];
    const size_t heard = phone.Received().size();

    // From here on the laptop's firmware carries out nothing.
    laptop.fw->Ram().SetCommandHook([](unsigned) { return false; });
    laptop.fw->Ram().SetFrameHandler(nullptr);
    const int64_t asked = kshim::host::ClockNow();
    ASSERT_EQ(rig.direct[0]->Negotiate(phone.DeviceAddress(), 3, false), STATUS_SUCCESS);
    ASSERT_TRUE(rig.Wait([&] { return laptop.wifi->TaskRunning() == 0; }, 60000))
        << "the OS's send task had no completion";
    const int64_t completedMs = (kshim::host::ClockNow() - asked) / 10000;
    EXPECT_EQ(laptop.wifi->TaskStatus(kshim::host::kWdiTaskP2pSendRequestActionFrame),
              std::optional<NTSTATUS>(static_cast<NTSTATUS>(0xC0000001L)));
    EXPECT_LE(completedMs, 10500) << "the channel request's wait is 10 s";
    EXPECT_EQ(phone.Received().size(), heard) << "the peer's OS heard of the request";

    // The first command the firmware left unanswered was the task's channel request: the task's
    // time-out ran out while the frame was still being made.
    std::string firstLost;
    for (const sim::fw::RamExchange& e : laptop.fw->Ram().Exchanges()) {
        if (firstLost.empty() && e.note.find("answer lost") != std::string::npos) {
            firstLost = e.note;
        }
    }
    EXPECT_NE(firstLost.find("channel granted"), std::string::npos) << firstLost;
    std::printf("fault sweep: Wi-Fi Direct send | chip %04X | firmware stopped at the send task | completed after %lld ms\n",
                chip, static_cast<long long>(completedMs));
    for (const std::string& f : rig.Finish()) {
        ADD_FAILURE() << f;
    }
}

INSTANTIATE_TEST_SUITE_P(SendTask, P2pSendStall, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace faults
