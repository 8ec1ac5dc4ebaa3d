// A Wi-Fi Direct group between two of our devices, over the air: after the negotiation the owner's OS
// starts the group (the group-owner port and the start-AP task with the SSID of the Group ID it gave
// in the negotiation, and the group's passphrase); the client's OS makes its client port, finds the
// group by that SSID on its channel and joins it with the passphrase (as the OS does for a persistent
// group); both OSes exchange frames; the client leaves, the owner's OS hears it and ends the group.
#include <string>

#include "p2p_support.h"

namespace p2pgroup {
namespace {

using kshim::host::MacAddress;

const char kPassphrase[] = "group secret 42";

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

using P2pGroup = twodev::P2pDevices;

// The laptop asks with intent 3, the phone answers with 12: the phone owns the group, and the
// laptop, which asked, is its client.
TEST_P(P2pGroup, TheClientJoinsTheOwnersGroupWithItsPassphraseAndBothEndIt)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    Direct(0).SetGroupSsid(Bytes("DIRECT-qz-Laptop"));
    Direct(1).SetGroupSsid(Bytes("DIRECT-qz-Phone"));
    ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
    ASSERT_TRUE(Discover(0, Direct(1).DeviceAddress())) << "the laptop's OS never learnt of the phone";
    ASSERT_TRUE(Negotiate(3, false, 12));
    ASSERT_TRUE(Direct(1).Negotiation().weAreOwner);
    ASSERT_FALSE(Direct(0).Negotiation().weAreOwner);
    // The client learnt the group from the owner's Group ID: its SSID and the owner's device address;
    // the owner keeps its own.
    EXPECT_EQ(Direct(0).Negotiation().groupSsid, Bytes("DIRECT-qz-Phone"));
    EXPECT_EQ(Direct(0).Negotiation().groupOwner, Direct(1).DeviceAddress());
    EXPECT_EQ(Direct(1).Negotiation().groupSsid, Bytes("DIRECT-qz-Phone"));

    kshim::host::P2pGroupSettings group;
    group.ssid = Direct(0).Negotiation().groupSsid;
    group.passphrase = kPassphrase;
    group.channel = 6;
    ASSERT_EQ(Direct(1).StartGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
    kshim::host::SoftApService& owner = *Direct(1).Group();

    // The client's OS finds the group on its channel, by its SSID, at the owner's group address.
    twodev::Node& laptop = nodes_[0];
    ASSERT_EQ(Direct(0).SeekGroup(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return !laptop.wifi->ScanRunning(); }, 20000));
    ASSERT_TRUE(NT_SUCCESS(laptop.wifi->RefreshBssList()));
    const kshim::host::BssListEntry* found = laptop.wifi->FindBss(owner.Address());
    ASSERT_NE(found, nullptr) << "the client's OS did not find the group";
    EXPECT_EQ(found->Ssid(), group.ssid);
    EXPECT_EQ(found->channel, 6u);
    // It asks to join from its client port; the owner's OS answers that port's association request.
    const MacAddress client = Direct(0).ClientAddress();
    ASSERT_NE(client, MacAddress{});
    ASSERT_EQ(Direct(0).JoinFound(group), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
    ASSERT_TRUE(round_.WaitUntil([&] {
        const kshim::host::SoftApStation* s = owner.Find(client);
        return s != nullptr && s->associated.has_value();
    })) << twodev::StepsText(owner.Steps());
    EXPECT_EQ(owner.Find(client)->answered, STATUS_SUCCESS);
    // The client's connect completes and its handshake with the owner installs the group's keys.
    ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }, 30000))
        << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    ASSERT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected)
        << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
        << twodev::StepsText(laptop.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());

    // 1,000 frames each way between the two OSes.
    ExchangeWithAccessPoint(owner, laptop, client, 0x40, 1000);

    // The client leaves: the owner's OS hears it; the owner ends the group.
    ASSERT_EQ(Direct(0).LeaveGroup(), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }));
    EXPECT_NE(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected);
    ASSERT_TRUE(round_.WaitUntil([&] {
        const kshim::host::SoftApStation* s = owner.Find(client);
        return s != nullptr && s->left.has_value();
    })) << twodev::StepsText(owner.Steps());
    EXPECT_EQ(Direct(1).StopGroup(), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
}

INSTANTIATE_TEST_SUITE_P(Pairs, P2pGroup, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace p2pgroup
