// The roam scan of a secured network whose access points do not all announce the same security: with
// "SsidCLNum" set, once the driver has asked the OS to roam, the OS's roam scan goes to the channels the
// network's access points were seen on. A station joined with WPA2-PSK/CCMP on a WPA2 access point
// counts a WPA2/WPA3 access point of the network (SAE first, PSK beside it, CCMP) among them: an access
// point is left out only when both its main algorithm and its cipher differ from the link's.
#include <algorithm>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "e2e_support.h"
#include "support/chip_name.h"
#include "support/eventually.h"

namespace {

using kshim::host::ConnectionState;

std::string MixedCampus(const char* labSecurity)
{
    std::string world;
    const char* names[2] = {"hall", "lab"};
    const char* bssids[2] = {"02:00:00:05:24:0a", "02:00:00:05:30:0b"};
    const char* channels[2] = {"36", "44"};
    const char* signals[2] = {"-45", "-62"};
    const char* security[2] = {"wpa2-psk", labSecurity};
    for (int i = 0; i < 2; ++i) {
        world += std::string("[[ap]]\nname = \"") + names[i] + "\"\nssid = \"Campus\"\nbssid = \"" + bssids[i] +
                 "\"\nband = \"5\"\nchannel = " + channels[i] + "\nsignal = " + signals[i] +
                 "\nphy = [\"ht\", \"vht\"]\npassphrase = \"campus network\"\nsecurity = \"" + security[i] + "\"\n";
    }
    return world;
}

class MixedSecurityRoamScan : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("SsidCLNum", 8);
    }
    // The channels the firmware's radio visited for one OS roam scan (trigger 3) of every channel.
    std::vector<unsigned> RoamScanChannels()
    {
        const size_t from = firmware_->Ram().Scan().Record().scans.size();
        kshim::host::ScanParameters s;
        s.scanTrigger = 3;
        std::vector<unsigned> asked;
        if (wifi_->StartScan(s) != STATUS_SUCCESS || !wifi_->WaitScanComplete(30000) || !qzl_test::Settle()) {
            return asked;
        }
        const auto& runs = firmware_->Ram().Scan().Record().scans;
        for (size_t i = from; i < runs.size(); ++i) {
            for (const auto& v : runs[i].visits) {
                asked.push_back(v.channel.number);
            }
        }
        std::sort(asked.begin(), asked.end());
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        return asked;
    }
    // Joins hall with WPA2-PSK/CCMP, fades it until the driver asks for a roam; the roam scan's channels.
    std::vector<unsigned> RoamScanAfterTheAsk(const char* labSecurity)
    {
        std::vector<unsigned> none;
        StartIn(GetParam(), MixedCampus(labSecurity));
        if (HasFatalFailure()) {
            return none;
        }
        kshim::host::ConnectParameters p;
        p.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        p.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        p.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        p.mfpEnabled = true;
        p.passphrase = "campus network";
        const Outcome o = ScanAndConnect("Campus", p);
        EXPECT_TRUE(o.completed) << o.stoppedAt;
        if (!o.completed || wifi_->Connection().state != ConnectionState::Connected || !wifi_->WaitHandshake(20000) ||
            !qzl_test::Settle()) {
            return none;
        }
        (void)RoamScanChannels();  // the connect request skips the first roam scan after it
        sim::air::AccessPoint* hall = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x24, 0x0a});
        sim::air::ApEvent fade;
        fade.kind = sim::air::ApEventKind::Signal;
        fade.signalDbm = -88;
        fade.rampMs = 2000;
        fade.at = kshim::host::ClockNow();
        hall->Schedule(fade);
        if (!wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 30000)) {
            ADD_FAILURE() << "no roaming-needed indication";
            return none;
        }
        return RoamScanChannels();
    }
};

TEST_P(MixedSecurityRoamScan, AWpa2Wpa3AccessPointOfTheNetworkIsScannedForAWpa2Link)
{
    EXPECT_EQ(RoamScanAfterTheAsk("wpa2-wpa3"), (std::vector<unsigned>{36, 44}));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, MixedSecurityRoamScan, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
