// The firmware of the device whose OS sends a GO negotiation request stops for good as the OS's send
// task begins: it takes what the host gives it off the command ring and carries out nothing (no
// command answered, no frame sent, so no transmit status ever). The task's channel request waits out
// the driver's 10 s for its answer while the task's own time-out (the OS's 2 s) runs out, and the
// driver then recovers the chip (which, with the firmware silent, ends in the request for a
// platform-level reset). The OS's send task must still complete, with a failure, by the end of the
// channel request's wait: an OS left waiting for it would hang its Wi-Fi Direct operation for good.
// The peer's OS hears nothing of the request, and the removal and unload end clean.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kshim/host/control.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/wificx/wificxmain.h"
#include "support/chip_name.h"
#include "sweep.h"

namespace faults {
namespace {

constexpr uint16_t kStallDevicePort = 2;

std::string StallWorld(uint16_t laptop, uint16_t phone)
{
    char text[160];
    std::snprintf(text, sizeof(text),
                  "name = \"pair\"\n[[device]]\nid = \"laptop\"\nchip = 0x%04x\n[[device]]\nid = \"phone\"\nchip = 0x%04x\n",
                  laptop, phone);
    return text;
}

// Both devices' Wi-Fi Direct device ports with the OS's Wi-Fi Direct service on each; the phone
// listens and the laptop's OS has discovered it.
bool DiscoveredPair(Rig& rig)
{
    if (!rig.BringUp()) {
        return false;
    }
    for (size_t i = 0; i < 2; ++i) {
        Node& n = rig.At(i);
        if (!rig.Step(NT_SUCCESS(rig.Os().CreateWifiDirectDevice(n.device, kStallDevicePort)), "Wi-Fi Direct device") ||
            !rig.Task(n, n.wifi->SetOperationMode(0x8, kStallDevicePort), kshim::host::kWdiTaskChangeOperationMode,
                      "device mode")) {
            return false;
        }
        const MP_ADAPTER* a = QZCxGetAdapter(n.device->Handle());
        if (!rig.Step(a != nullptr && a->PortList[kStallDevicePort] != nullptr, "Wi-Fi Direct device port")) {
            return false;
        }
        kshim::host::MacAddress address{};
        std::memcpy(address.data(), a->PortList[kStallDevicePort]->MacAddress, 6);
        rig.direct.push_back(
            std::make_unique<kshim::host::WifiDirectService>(rig.Os(), n.device, *n.wifi, address, kStallDevicePort));
        kshim::host::WifiDirectService* d = rig.direct.back().get();
        rig.Round().Add([d] { d->Poll(); });
    }
    kshim::host::WifiDirectService& laptop = *rig.direct[0];
    kshim::host::WifiDirectService& phone = *rig.direct[1];
    if (!rig.Step(laptop.Advertise("Laptop", 1, 1) == STATUS_SUCCESS, "advertisement") ||
        !rig.Step(phone.Advertise("Phone", 10, 5) == STATUS_SUCCESS, "advertisement") ||
        !rig.Step(phone.Listen(true) == STATUS_SUCCESS, "listen") ||
        !rig.Step(laptop.StartDiscovery() == STATUS_SUCCESS, "discovery")) {
        return false;
    }
    Node& first = rig.At(0);
    const bool found = rig.Wait([&] { return first.wifi->FindBss(phone.DeviceAddress()) != nullptr; }, 20000);
    (void)laptop.EndDiscovery();
    return rig.Step(rig.Wait([&] { return first.wifi->TaskRunning() == 0; }, 20000), "discovery completion") &&
           rig.Step(found, "the peer discovered");
}

class P2pSendStall : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qzl-faults-p2p-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

TEST_P(P2pSendStall, TheOsSendTaskCompletesWithAFailureWhenTheFirmwareStopsDuringIt)
{
    const uint16_t chip = GetParam();
    const uint16_t other = chip == 0x3502 ? 0x3602 : 0x3502;
    Rig rig(root_, StallWorld(chip, other), {chip, other});
    ASSERT_TRUE(DiscoveredPair(rig)) << rig.stoppedAt;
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

INSTANTIATE_TEST_SUITE_P(WifiDirect, P2pSendStall, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace faults
