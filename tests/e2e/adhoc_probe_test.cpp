// A station answers no probe request end to end on both generations: only a Wi-Fi Direct device and a
// member of an ad hoc network do, and no request of the OS makes the station port a member of an ad hoc
// network (the connect and roam tasks join infrastructure networks; the ad hoc link bit of the port's
// status flags keeps its start value 0). The requests go through the MLME queue to the sync machine,
// which sends no answer, and tshark finds no probe response on the air. The ad hoc probe
// response itself is built and checked by the builder's own tests.
#include <filesystem>

#include "Common/mlme/mlme.h"
#include "e2e_support.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "support/tshark.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kWorld =
    "[[ap]]\n"
    "ssid = \"elsewhere\"\n"
    "bssid = \"02:00:00:24:0b:09\"\n"
    "band = \"2.4\"\n"
    "channel = 11\n";

// A probe request from the station ending in `last`, with the SSID and four CCK rates.
Bytes ProbeRequest(uint8_t last, const std::string& ssid)
{
    Bytes f = {0x40, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x77, 0x00, 0x00, 0x00, last,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(ssid.size()));
    f.insert(f.end(), ssid.begin(), ssid.end());
    for (uint8_t b : {uint8_t{1}, uint8_t{4}, uint8_t{0x82}, uint8_t{0x84}, uint8_t{0x8B}, uint8_t{0x96}}) {
        f.push_back(b);
    }
    return f;
}

class AdhocProbe : public e2e::EndToEnd {};

TEST_P(AdhocProbe, AStationAnswersNeitherAWildcardNorItsOwnNetworksName)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kWorld));
    MP_ADAPTER* a = Adapter();
    ASSERT_NE(a, nullptr);
    PMP_PORT port = a->PortList[0];
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(ReadOnce(port->ConnectionFlags) & 0x2u, 0u) << "no ad hoc link";
    // The radio stays on channel 6, where the requests come in.
    Ram().Scan().SetHome({sim::air::Band::B2G4, 6});

    char dir[] = "/tmp/qzl-adhoc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/adhoc.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ASSERT_TRUE(qzl_test::Settle());
    // Another network's name, a wildcard, and the name the port would have as a member of "adhocnet".
    for (const Bytes& request : {ProbeRequest(3, "othernet"), ProbeRequest(1, ""), ProbeRequest(2, "adhocnet")}) {
        ASSERT_TRUE(MlmeEnqueue(a, port, 4, 9, static_cast<ULONG>(request.size()), request.data()));
    }
    // Every thread of the driver waits again: the sync machine has taken the three requests.
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();

    if (!qzl_test::HaveTshark()) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    // One reading of the capture (a run of tshark costs more than a second of start-up): no frame is a
    // probe response (subtype 0x0005), malformed, or carries an expert note of error severity (0x00800000).
    const std::vector<std::string> frames = qzl_test::Tshark(
        "-r " + pcap + " -T fields -e frame.number -e wlan.fc.type_subtype -e _ws.malformed -e _ws.expert.severity");
    std::filesystem::remove_all(dir);
    for (const std::string& line : frames) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(4);
        EXPECT_NE(f[1], "0x0005") << "a probe response on the air, frame " << f[0];
        EXPECT_EQ(f[2], "") << "malformed frame " << f[0];
        EXPECT_EQ(f[3].find("8388608"), std::string::npos) << "error-severity expert note in frame " << f[0];
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, AdhocProbe, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
