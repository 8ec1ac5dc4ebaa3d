// Roam after roam between two access points of one network (the testbed's roam world) where the scans
// of the connected station do not always hear one of them: "lab" is on a channel the station scans
// passively in the short dwell of a connected scan (channel 100 on the second generation, channel 12 on
// the third). Each roam task the OS gives ends with what happened: a reassociation to the other access
// point with success, or, when the driver knew no better access point than its own, a failure with the
// station linked where it was. A roam task that completed with success moved the station.
#include <cstdio>
#include <string>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "soak/roam_steps.h"

namespace {

using kshim::host::MacAddress;

constexpr int kUnheardRoams = 6;

class UnheardRoam : public e2e::EndToEnd {
protected:
    sim::air::AccessPoint* Ap(const MacAddress& bssid) { return world_->FindAccessPoint(sim::air::MacAt(bssid.data())); }
};

TEST_P(UnheardRoam, EveryRoamTaskTellsWhetherTheStationMoved)
{
    const uint16_t chip = GetParam();
    const char* far = chip == 0x3502 ? "100" : "12";
    const char* farBand = chip == 0x3502 ? "5" : "2.4";
    // The roam world of the testbed with "lab" on the far channel.
    const std::string world = std::string("[[ap]]\nname = \"hall\"\nssid = \"Campus\"\nbssid = \"02:00:00:05:24:0a\"\n"
                                          "band = \"5\"\nchannel = 36\nwidth = 80\nphy = [\"ht\", \"vht\", \"he\"]\n"
                                          "signal = -45\n\n[[ap]]\nname = \"lab\"\nssid = \"Campus\"\n"
                                          "bssid = \"02:00:00:05:30:0b\"\nband = \"") +
                              farBand + "\"\nchannel = " + far + "\n" +
                              (chip == 0x3502 ? "width = 80\nphy = [\"ht\", \"vht\", \"he\"]\n" : "phy = [\"ht\"]\n") +
                              "signal = -62\n";
    ASSERT_NO_FATAL_FAILURE(StartIn(chip, world));
    const e2e::EndToEnd::Outcome o = ScanAndConnect("Campus");
    ASSERT_TRUE(o.completed) << o.stoppedAt;
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    kshim::host::ConnectParameters parameters;
    parameters.ssid.assign({'C', 'a', 'm', 'p', 'u', 's'});
    parameters.roamTrigger = 2;  // a better access point is wanted
    int stayed = 0;
    for (int roam = 1; roam <= kUnheardRoams; ++roam) {
        SCOPED_TRACE("roam " + std::to_string(roam));
        const MacAddress from = wifi_->Connection().bssid;
        sim::air::AccessPoint* left = Ap(from);
        ASSERT_NE(left, nullptr);
        sim::air::AccessPoint* other = soak::OtherAccessPoint(*world_, left);
        ASSERT_NE(other, nullptr);
        soak::MoveSignal(other, -45, 0);
        soak::MoveSignal(left, -90, 3000);
        ASSERT_TRUE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 60000));
        ASSERT_TRUE(ScanAll());
        const unsigned roams = wifi_->Connection().roams;
        const uint64_t assocBefore = other->GetRecord().assocRequests + other->GetRecord().reassocRequests;
        ASSERT_EQ(wifi_->Roam(parameters), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(60000));
        const std::optional<NTSTATUS> status = wifi_->TaskStatus(kshim::host::kWdiTaskRoam);
        ASSERT_TRUE(status.has_value());
        const bool moved = wifi_->Connection().roams == roams + 1;
        const uint64_t assocAfter = other->GetRecord().assocRequests + other->GetRecord().reassocRequests;
        std::printf("roam %d: status 0x%08X, %s\n", roam, static_cast<unsigned>(*status), moved ? "moved" : "stayed");
        if (*status == STATUS_SUCCESS) {
            EXPECT_TRUE(moved) << "the roam task succeeded and the station did not move";
            EXPECT_GT(assocAfter, assocBefore) << "a roam with success and no (re)association on the air";
        } else {
            // A roam that did not happen leaves the station on its access point, keyed and linked.
            EXPECT_FALSE(moved);
            ++stayed;
            EXPECT_EQ(assocAfter, assocBefore);
            EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
            EXPECT_EQ(wifi_->Connection().bssid, from);
        }
    }
    // The scans of a connected station miss the far channel now and then: some roam found no fresher
    // access point than its own.
    EXPECT_GT(stayed, 0) << "every roam found the other access point";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, UnheardRoam, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
