// A member of an ad hoc network answers probe requests end to end on both generations: the request
// goes through the MLME queue to the sync machine, the answer through the management path to the
// firmware and onto the air, where tshark reads it. A wildcard request and one naming the network are
// answered, one naming another network is not.
#include <filesystem>
#include <sstream>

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

TEST_P(AdhocProbe, AWildcardAndTheNetworksNameAreAnsweredAnotherNameIsNot)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kWorld));
    MP_ADAPTER* a = Adapter();
    ASSERT_NE(a, nullptr);
    PMP_PORT port = a->PortList[0];
    ASSERT_NE(port, nullptr);
    // The station port as a member of the ad hoc network "adhocnet" on channel 6.
    const UCHAR bssid[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    std::memcpy(port->Bssid, bssid, 6);
    std::memcpy(port->CurrentSsid, "adhocnet", 8);
    port->CurrentSsidLen = 8;
    port->BeaconInterval = 100;
    SetBitsOnce(port->ConnectionFlags, 0x2u);  // ad hoc link (the periodic work reads the flags meanwhile)
    // The radio stays on the network's channel, as the firmware does for a started ad hoc network.
    Ram().Scan().SetHome({sim::air::Band::B2G4, 6});

    char dir[] = "/tmp/qzl-adhoc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/adhoc.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const uint64_t before = firmware_->Data().ManagementSent();
    // The request for another network first: when the two answers are out, it has been handled.
    for (const Bytes& request : {ProbeRequest(3, "othernet"), ProbeRequest(1, ""), ProbeRequest(2, "adhocnet")}) {
        ASSERT_TRUE(MlmeEnqueue(a, port, 4, 9, static_cast<ULONG>(request.size()), request.data()));
    }
    EXPECT_TRUE(qzl_test::Eventually([&] { return firmware_->Data().ManagementSent() >= before + 2; }));
    world_->StopCapture();
    ClearBitsOnce(port->ConnectionFlags, 0x2u);

    if (!qzl_test::HaveTshark()) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    const std::string out = qzl_test::RunCommand(
        "tshark -r " + pcap +
        " -Y 'wlan.fc.type_subtype == 5' -T fields -E separator=/t -e wlan.da -e wlan.bssid -e wlan.ssid"
        " 2>/dev/null");
    const std::string faults = qzl_test::RunCommand(
        "tshark -r " + pcap + " -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(faults, "") << "malformed frames or error notes";
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0].substr(0, 17), "02:77:00:00:00:01");
    EXPECT_EQ(lines[1].substr(0, 17), "02:77:00:00:00:02");
    for (const std::string& l : lines) {
        // tshark shows the SSID as text or, in some versions, as hex.
        EXPECT_TRUE(l.find("\t12:34:56:78:9a:bc\tadhocnet") != std::string::npos ||
                    l.find("\t12:34:56:78:9a:bc\t6164686f636e6574") != std::string::npos)
            << l;
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, AdhocProbe, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
