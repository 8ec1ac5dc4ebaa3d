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
#include "soak/roam_steps.h"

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
    void Move(sim::air::AccessPoint* ap, int8_t dbm, int64_t rampMs) { soak::MoveSignal(ap, dbm, rampMs); }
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
        sim::air::AccessPoint* other = soak::OtherAccessPoint(*world_, left);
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

// A secured network "Campus" of two access points, the station on "hall" with the profile a user has
// for it: when hall fades the driver asks for a roam and the OS's roam task, which wants a better access
// point, moves the station to "lab", keyed again. A WPA2/WPA3 network offers SAE first and PSK beside
// it: a station that joined it with WPA2-PSK has a roam target there as much as one that joined with SAE.
class SecuredRoam : public RoamSoak {
protected:
    void RoamAway(const std::string& security, bool sae)
    {
        std::string world;
        const char* names[2] = {"hall", "lab"};
        const char* bssids[2] = {"02:00:00:05:24:0a", "02:00:00:05:30:0b"};
        const char* channels[2] = {"36", "44"};
        const char* signals[2] = {"-45", "-62"};
        for (int i = 0; i < 2; ++i) {
            world += std::string("[[ap]]\nname = \"") + names[i] + "\"\nssid = \"Campus\"\nbssid = \"" + bssids[i] +
                     "\"\nband = \"5\"\nchannel = " + channels[i] + "\nsignal = " + signals[i] +
                     "\nphy = [\"ht\", \"vht\"]\npassphrase = \"campus network\"\nsecurity = \"" + security + "\"\n";
        }
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), world));
        kshim::host::ConnectParameters p;
        p.authAlgorithms = {sae ? kshim::host::kWdiAuthWpa3Sae : kshim::host::kWdiAuthRsnaPsk};
        p.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        p.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        p.mfpEnabled = true;
        p.passphrase = "campus network";
        const e2e::EndToEnd::Outcome o = ScanAndConnect("Campus", p);
        ASSERT_TRUE(o.completed) << o.stoppedAt;
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        const MacAddress hall = {0x02, 0x00, 0x00, 0x05, 0x24, 0x0a};
        const MacAddress lab = {0x02, 0x00, 0x00, 0x05, 0x30, 0x0b};
        ASSERT_EQ(wifi_->Connection().bssid, hall);
        ASSERT_TRUE(wifi_->WaitHandshake(20000));
        Move(Ap(hall), -90, 3000);
        ASSERT_TRUE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 60000))
            << "the driver did not ask for a roam away from an access point at -90 dBm";
        ASSERT_TRUE(ScanAll());
        kshim::host::ConnectParameters r = p;
        r.ssid = {'C', 'a', 'm', 'p', 'u', 's'};
        r.roamTrigger = 2;  // a better access point is wanted
        ASSERT_EQ(wifi_->Roam(r), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(60000));
        ASSERT_EQ(wifi_->Connection().roams, 1u) << "the roam task moved the station nowhere";
        EXPECT_EQ(wifi_->Connection().bssid, lab);
        EXPECT_TRUE(wifi_->WaitHandshake(20000)) << "the handshake with lab";
    }
};

TEST_P(SecuredRoam, Wpa2NetworkWithPsk) { RoamAway("wpa2-psk", false); }
TEST_P(SecuredRoam, Wpa2Wpa3NetworkWithPsk) { RoamAway("wpa2-wpa3", false); }
TEST_P(SecuredRoam, Wpa2Wpa3NetworkWithSae) { RoamAway("wpa2-wpa3", true); }

INSTANTIATE_TEST_SUITE_P(BothGenerations, SecuredRoam, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

INSTANTIATE_TEST_SUITE_P(BothGenerations, RoamSoak, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
