// A WPA3-SAE connect whose join asks for the channel twice (the second time, its grant given back,
// once it has heard the access point, before it authenticates) and whose second request the firmware
// carries out without answering. The OS's connect fails at its time-out; what was left of the join is
// over: when the driver's own wait for the lost answer ends, no SAE indication, association or link
// reaches the OS and the access point hears nothing more of it; the next SAE connect works.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "air/access_point.h"
#include "kshim/host/control.h"
#include "support/chip_name.h"
#include "sweep.h"

namespace faults {
namespace {

using kshim::host::ConnectionState;

const sim::air::Mac kSaeBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x3a};
const char kSaeWorld[] =
    "[[ap]]\nname = \"home\"\nssid = \"Home3\"\nbssid = \"02:00:00:05:24:3a\"\nband = \"5\"\nchannel = 36\n"
    "signal = -50\nphy = [\"ht\", \"vht\"]\npassphrase = \"home network\"\nsecurity = \"wpa3-sae\"\n";

kshim::host::ConnectParameters SaeConnect()
{
    kshim::host::ConnectParameters c;
    c.ssid = {'H', 'o', 'm', 'e', '3'};
    c.authAlgorithms = {kshim::host::kWdiAuthWpa3Sae};
    c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
    c.mfpEnabled = true;
    c.passphrase = "home network";
    return c;
}

bool SaeScan(Rig& rig, Node& n)
{
    kshim::host::ScanParameters scan;
    if (!rig.Step(n.wifi->StartScan(scan) == STATUS_SUCCESS, "scan")) {
        return false;
    }
    if (!rig.Wait([&] { return !n.wifi->ScanRunning(); }, 120000)) {
        return rig.Step(false, "scan completion");
    }
    return rig.Step(n.wifi->LastScanStatus() == STATUS_SUCCESS && NT_SUCCESS(n.wifi->RefreshBssList()), "scan");
}

// The OS's SAE connect after a scan: true once the link is up and keyed.
bool SaeJoin(Rig& rig, Node& n)
{
    if (!SaeScan(rig, n) || !rig.Step(n.wifi->Connect(SaeConnect()) == STATUS_SUCCESS, "connect")) {
        return false;
    }
    if (!rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 120000)) {
        return rig.Step(false, "connect completion");
    }
    if (!rig.Step(n.wifi->Connection().state == ConnectionState::Connected, "link")) {
        return false;
    }
    return rig.Step(rig.Wait([&] { return n.wifi->HandshakeComplete(); }, 20000), "4-way handshake");
}

class SaeChannelRequestFault : public ::testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qzl-faults-sae-XXXXXX";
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

TEST_P(SaeChannelRequestFault, UnansweredJoinRequestFailsTheConnectAndNothingOfTheJoinGoesOn)
{
    const uint16_t chip = GetParam();
    Rig rig(root_, kSaeWorld, {chip});
    ASSERT_TRUE(rig.BringUp()) << rig.stoppedAt;
    Node& n = rig.At(0);
    ASSERT_TRUE(SaeScan(rig, n)) << rig.stoppedAt;
    // The first channel request of the join is answered, the second is carried out and not answered.
    if (chip == 0x3602) {
        n.fw->Ram().Unified().Arm(sim::fw::Knob::Delay, 0x27, 1, 0);
        n.fw->Ram().Unified().Arm(sim::fw::Knob::Drop, 0x27, 1);
    } else {
        n.fw->Ram().Arm(sim::fw::Knob::Delay, 0x1C, 1, 0);
        n.fw->Ram().Arm(sim::fw::Knob::Drop, 0x1C, 1);
    }
    sim::air::AccessPoint* ap = rig.World().FindAccessPoint(kSaeBssid);
    ASSERT_NE(ap, nullptr);
    const int64_t asked = kshim::host::ClockNow();
    ASSERT_EQ(n.wifi->Connect(SaeConnect()), STATUS_SUCCESS);
    ASSERT_TRUE(rig.Wait([&] { return n.wifi->TaskRunning() == 0; }, 60000)) << "the connect had no completion";
    const int64_t completedMs = (kshim::host::ClockNow() - asked) / 10000;
    EXPECT_EQ(n.wifi->TaskStatus(kshim::host::kWdiTaskConnect), std::optional<NTSTATUS>(static_cast<NTSTATUS>(0xC0000001L)));
    EXPECT_LE(completedMs, 9500) << "the connect's time-out is 9 s";
    EXPECT_NE(n.wifi->Connection().state, ConnectionState::Connected);

    // The driver's own wait for the lost answer ends (10 s after the request) and the radio goes on.
    const size_t sae = n.wifi->SaeIndications().size();
    const size_t associations = n.wifi->AssociationResults().size();
    const size_t links = n.wifi->LinkStates().size();
    const sim::air::AccessPoint::Record before = ap->GetRecord();
    (void)rig.Wait([] { return false; }, 20000);
    EXPECT_EQ(n.wifi->SaeIndications().size(), sae) << "an SAE indication of the abandoned join";
    EXPECT_EQ(n.wifi->AssociationResults().size(), associations) << "an association result after the failed connect";
    EXPECT_EQ(n.wifi->LinkStates().size(), links) << "a link state after the failed connect";
    EXPECT_NE(n.wifi->Connection().state, ConnectionState::Connected) << "the link came up behind the OS's back";
    EXPECT_EQ(ap->GetRecord().authRequests, before.authRequests) << "the abandoned join authenticated";
    EXPECT_EQ(ap->GetRecord().assocRequests, before.assocRequests) << "the abandoned join associated";

    rig.stoppedAt.clear();
    const bool again = SaeJoin(rig, n);
    EXPECT_TRUE(again) << "the next connect stopped at " << rig.stoppedAt;
    std::printf("fault sweep: SAE connect | chip %04X | join's channel request unanswered | connect failed after "
                "%lld ms, next connect %s\n",
                chip, static_cast<long long>(completedMs), again ? "connected" : "failed");
    for (const std::string& f : rig.Finish()) {
        ADD_FAILURE() << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Connect, SaeChannelRequestFault, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace faults
