// A Wi-Fi Direct client joining a group whose owner offers HE on a 5 GHz channel asks the owner with
// directed probe requests that carry its own HE Capabilities: the join learnt from the owner's
// beacons that it supports HE. (A client's probe requests carry them only toward an owner that does:
// its port is no station, and the configuration's operating mode is not one of a group owner's.)
// tshark reads the owner's beacons and the client's probe requests from the air.
#include <algorithm>
#include <string>

#include "p2p_support.h"
#include "support/tshark.h"

namespace hejoin {
namespace {

using kshim::host::MacAddress;

const char kPassphrase[] = "group secret 42";

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class HeJoin : public twodev::P2pDevices {
protected:
    // The channel of the phone's latest beacon as group owner (0 before the first).
    uint8_t OwnerChannel()
    {
        uint8_t channel = 0;
        for (const sim::fw::SentBeacon& b : nodes_[1].fw->Ram().Beacons().Sent()) {
            if (sim::fw::HasP2pElement(sim::air::Bytes(b.frame.begin() + std::min<size_t>(36, b.frame.size()), b.frame.end()))) {
                channel = b.channel.number;
            }
        }
        return channel;
    }
};

// The extension element ids of a tshark field list ("35,36,38").
bool HasExtension(const std::string& ids, const std::string& id)
{
    size_t start = 0;
    while (start <= ids.size()) {
        const size_t comma = ids.find(',', start);
        if (ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == id) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

TEST_P(HeJoin, TheClientsProbeRequestsToAnHeOwnerOn5GhzCarryItsHeCapabilities)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const std::string pcap = ::testing::TempDir() + "he-join-" + std::to_string(GetParam().first) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    Direct(0).SetGroupSsid(Bytes("DIRECT-qz-Laptop"));
    Direct(1).SetGroupSsid(Bytes("DIRECT-qz-Phone"));
    ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
    ASSERT_TRUE(Discover(0, Direct(1).DeviceAddress())) << "the laptop's OS never learnt of the phone";
    ASSERT_TRUE(Negotiate(3, false, 12));
    ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
    ASSERT_EQ(Direct(1).Listen(false), STATUS_SUCCESS);

    // The phone owns the group on channel 36.
    kshim::host::P2pGroupSettings group;
    group.ssid = Direct(0).Negotiation().groupSsid;
    group.passphrase = kPassphrase;
    group.channel = 36;
    ASSERT_EQ(Direct(1).StartGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
    kshim::host::SoftApService& owner = *Direct(1).Group();
    ASSERT_TRUE(round_.WaitUntil([&] { return OwnerChannel() != 0; }, 5000)) << "the owner does not beacon";
    group.channel = OwnerChannel();
    ASSERT_GT(group.channel, 14) << "the owner is not on a 5 GHz channel";

    // The laptop's OS finds it and joins it from its client port.
    twodev::Node& laptop = nodes_[0];
    ASSERT_EQ(Direct(0).SeekGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return !laptop.wifi->ScanRunning(); }, 20000));
    ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList()));
    ASSERT_NE(laptop.wifi->FindBss(owner.Address()), nullptr) << "the laptop did not find the group";
    const MacAddress client = Direct(0).ClientAddress();
    ASSERT_EQ(Direct(0).JoinFound(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] {
        const kshim::host::SoftApStation* s = owner.Find(client);
        return s != nullptr && s->associated.has_value();
    })) << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }, 30000));
    EXPECT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected)
        << twodev::StepsText(laptop.wifi->Steps());
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string ownerText = sim::air::MacText(owner.Address());
    const std::string clientText = sim::air::MacText(client);
    // The owner's beacons carry HE Capabilities (extension 35) and HE Operation (36); the client's probe
    // requests to it (addressed to the owner, not the scan's broadcast ones) carry HE Capabilities.
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"(wlan.fc.type_subtype == 8 && wlan.ta == " + ownerText +
        ") || (wlan.fc.type_subtype == 4 && wlan.ta == " + clientText + " && wlan.da == " + ownerText +
        ")\" -T fields -e wlan.fc.type_subtype -e wlan.ext_tag.number -e wlan_radio.channel");
    size_t beacons = 0;
    size_t probes = 0;
    size_t probesWithHe = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(3);
        const long subtype = std::strtol(f[0].c_str(), nullptr, 0);
        if (subtype == 8) {
            ++beacons;
            EXPECT_TRUE(HasExtension(f[1], "35") && HasExtension(f[1], "36")) << "an owner's beacon without HE: " << line;
        } else if (subtype == 4) {
            ++probes;
            EXPECT_EQ(f[2], std::to_string(group.channel)) << line;
            probesWithHe += HasExtension(f[1], "35") ? 1 : 0;
        }
    }
    EXPECT_GT(beacons, 0u);
    ASSERT_GT(probes, 0u) << "the client sent the owner no probe request";
    EXPECT_EQ(probesWithHe, probes) << "probe requests to the owner without HE Capabilities";
}

INSTANTIATE_TEST_SUITE_P(Pairs, HeJoin, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace hejoin
