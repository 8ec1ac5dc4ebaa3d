// Roam after roam, as a person walking between two access points of one network sees it: the access
// point the station is on fades, the other one comes up, the driver asks for a roam, the OS scans and
// roams; then the same the other way, again and again on simulated time. Each roam tells the OS once
// that the station left the old access point, and ends on the other one with a link. The world is
// the testbed's roam world.
#include <cstdio>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "air/world_file.h"
#include "e2e/e2e_support.h"

namespace {

using kshim::host::MacAddress;

constexpr int kRoams = 4;

std::string Text(const MacAddress& m)
{
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

class RoamSoak : public e2e::EndToEnd {
protected:
    sim::air::AccessPoint* Ap(const MacAddress& bssid) { return world_->FindAccessPoint(sim::air::MacAt(bssid.data())); }
    // The signal of an access point moves to `dbm` over `rampMs` from now.
    void Move(sim::air::AccessPoint* ap, int8_t dbm, int64_t rampMs)
    {
        sim::air::ApEvent e;
        e.at = kshim::host::ClockNow();
        e.kind = sim::air::ApEventKind::Signal;
        e.signalDbm = dbm;
        e.rampMs = rampMs;
        ap->Schedule(e);
    }
};

TEST_P(RoamSoak, EveryRoamTellsTheOsOnceThatTheOldAccessPointWasLeft)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), sim::air::RoamWorldText()));
    const e2e::EndToEnd::Outcome o = ScanAndConnect("Campus");
    ASSERT_TRUE(o.completed) << o.stoppedAt;
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    kshim::host::ConnectParameters parameters;
    parameters.ssid.assign({'C', 'a', 'm', 'p', 'u', 's'});
    parameters.roamTrigger = 2;  // a better access point is wanted
    for (int roam = 1; roam <= kRoams; ++roam) {
        SCOPED_TRACE("roam " + std::to_string(roam));
        const MacAddress from = wifi_->Connection().bssid;
        sim::air::AccessPoint* left = Ap(from);
        ASSERT_NE(left, nullptr);
        sim::air::AccessPoint* other = nullptr;
        for (const auto& ap : world_->AccessPoints()) {
            if (ap.get() != left) {
                other = ap.get();
            }
        }
        ASSERT_NE(other, nullptr);
        // The station walks on: the access point it is on fades, the other one comes up.
        Move(other, -45, 0);
        Move(left, -90, 3000);
        ASSERT_TRUE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 60000));
        ASSERT_TRUE(ScanAll());
        const size_t before = wifi_->Steps().size();
        const unsigned roams = wifi_->Connection().roams;
        ASSERT_EQ(wifi_->Roam(parameters), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(60000));
        ASSERT_EQ(wifi_->Connection().roams, roams + 1);
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        const MacAddress to = wifi_->Connection().bssid;
        EXPECT_NE(to, from);
        EXPECT_EQ(Ap(to), other);
        std::vector<std::string> departures;
        for (size_t i = before; i < wifi_->Steps().size(); ++i) {
            const kshim::host::ServiceStep& s = wifi_->Steps()[i];
            if (s.what == "disassociation") {
                departures.push_back(s.detail);
            }
        }
        EXPECT_EQ(departures, std::vector<std::string>{Text(from)}) << "the OS is told once of the access point left";
        EXPECT_TRUE(wifi_->Connection().link.has_value());
    }
    // The link stays up on the last access point.
    const MacAddress last = wifi_->Connection().bssid;
    EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                  kshim::host::ClockNow() + 5000 * 10000LL));
    EXPECT_EQ(wifi_->Connection().bssid, last);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RoamSoak, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
