// An OS scan while the station's 4-way handshake waits, end to end on both generations. The access
// point of a WPA2-PSK network sends message 1 five seconds after its association answer, so the link is
// up with the access point's entry still without a key. A scan the OS asks for then completes at once
// with success and the station sends no probe request: a scan would take the radio off the channel
// the handshake runs on. Once the keys are in place the scans run again, and a connection in the
// host's FIPS mode is not held back at all.
#include <cstdio>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "support/chip_name.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "tshark.h"

namespace security {
namespace {

const sim::air::Mac kHandshakeBssid = {0x02, 0x00, 0x00, 0x05, 0x31, 0x07};

const char kHandshakeWorld[] =
    "[[ap]]\nname = \"home\"\nssid = \"Home\"\nbssid = \"02:00:00:05:31:07\"\nband = \"2.4\"\nchannel = 6\n"
    "signal = -50\nphy = [\"ht\"]\npassphrase = \"home network\"\nsecurity = \"wpa2-psk\"\n";

class HandshakeScan : public e2e::EndToEnd {
protected:
    // The device on the world, connected to "Home" with the host FIPS mode `hostFips`; the access
    // point's message 1 waits five seconds after its association answer.
    void ConnectWithHandshakeHeldBack(bool hostFips)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHandshakeWorld));
        sim::air::AccessPoint* ap = world_->FindAccessPoint(kHandshakeBssid);
        ASSERT_NE(ap, nullptr);
        ap->DelayHandshake(5000);
        kshim::host::ConnectParameters c;
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = "home network";
        c.hostFips = hostFips;
        const Outcome o = ScanAndConnect("Home", c);
        E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        ASSERT_EQ(ap->RsnCounters().handshakes, 0u) << "the handshake is still to come";
    }


    // An OS scan of every channel: its status, the simulated time it took (100 ns units) and the capture
    // of the scan's time (`name` tells the test's scans apart); whether it took the station's probe
    // requests to the air is tshark's to say (ReadProbes).
    struct ScanSeen {
        uint32_t status = 0xFFFFFFFFu;
        bool probed = false;
        int64_t took = 0;
        std::string pcap;
    };
    void Scan(ScanSeen* seen, const std::string& name)
    {
        seen->pcap = ::testing::TempDir() + "handshake_scan_" + name + "_" + std::to_string(GetParam()) + ".pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(seen->pcap, &error)) << error;
        const int64_t start = kshim::host::ClockNow();
        ASSERT_EQ(wifi_->StartScan(kshim::host::ScanParameters{}), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitScanComplete(20000));
        seen->took = kshim::host::ClockNow() - start;
        seen->status = static_cast<uint32_t>(wifi_->LastScanStatus());
        ASSERT_TRUE(world_->StopCapture(&error)) << error;
    }

    // Whether each scan's capture holds a probe request of the station: one run of tshark reads the
    // captures of the test's scans joined (the question is of each frame alone).
    void ReadProbes(const std::vector<ScanSeen*>& scans)
    {
        if (!TsharkPresent()) {
            for (ScanSeen* seen : scans) {
                std::remove(seen->pcap.c_str());
            }
            GTEST_SKIP() << "tshark is not installed";
        }
        const kshim::host::MacAddress own = StationAddress();
        char sa[18];
        std::snprintf(sa, sizeof(sa), "%02x:%02x:%02x:%02x:%02x:%02x", own[0], own[1], own[2], own[3], own[4], own[5]);
        std::vector<std::string> captures;
        for (const ScanSeen* seen : scans) {
            captures.push_back(seen->pcap);
        }
        const std::string joined = ::testing::TempDir() + "handshake_scans_" + std::to_string(GetParam()) + ".pcap";
        const std::vector<std::vector<std::string>> each = qzl_test::TsharkEach(
            captures, joined, std::string("wlan.fc.type_subtype == 4 && wlan.sa == ") + sa, "-e wlan.sa");
        for (size_t i = 0; i < scans.size(); ++i) {
            scans[i]->probed = !each[i].empty();
            std::remove(scans[i]->pcap.c_str());
        }
        std::remove(joined.c_str());
    }
};

TEST_P(HandshakeScan, AnOsScanWhileTheHandshakeWaitsEndsAtOnceWithNothingOnTheAir)
{
    ASSERT_NO_FATAL_FAILURE(ConnectWithHandshakeHeldBack(false));
    ScanSeen seen;
    ASSERT_NO_FATAL_FAILURE(Scan(&seen, "held"));
    EXPECT_EQ(seen.status, 0u);
    EXPECT_LT(seen.took, 100 * 10000) << "the scan took (100 ns units)";
    EXPECT_EQ(world_->FindAccessPoint(kHandshakeBssid)->RsnCounters().handshakes, 0u) << "the handshake still waits";
    // Once the keys are in place the OS's scans run again.
    ASSERT_TRUE(wifi_->WaitHandshake(10000));
    ASSERT_TRUE(qzl_test::Eventually([&] { return world_->FindAccessPoint(kHandshakeBssid)->RsnCounters().handshakes >= 1; }, 10000));
    ScanSeen keyed;
    ASSERT_NO_FATAL_FAILURE(Scan(&keyed, "keyed"));
    EXPECT_EQ(keyed.status, 0u);
    ASSERT_NO_FATAL_FAILURE(ReadProbes({&seen, &keyed}));
    if (IsSkipped()) {
        return;
    }
    EXPECT_FALSE(seen.probed) << "the station sent probe requests while its handshake waited";
    EXPECT_TRUE(keyed.probed) << "the station sent no probe request with its keys in place";
}

TEST_P(HandshakeScan, AHostFipsConnectionScansWhileItsHandshakeWaits)
{
    ASSERT_NO_FATAL_FAILURE(ConnectWithHandshakeHeldBack(true));
    ScanSeen seen;
    ASSERT_NO_FATAL_FAILURE(Scan(&seen, "fips"));
    EXPECT_EQ(seen.status, 0u);
    ASSERT_NO_FATAL_FAILURE(ReadProbes({&seen}));
    if (IsSkipped()) {
        return;
    }
    EXPECT_TRUE(seen.probed) << "the station sent no probe request";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, HandshakeScan, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace security
