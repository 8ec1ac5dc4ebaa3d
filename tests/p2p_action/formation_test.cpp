// The group formation steps of the driver's own formation: the provision discovery request's method,
// the GO negotiation start, the persistent invitation and the search for a client's group owner.
#include "p2p_action/p2prx_fixture.h"

namespace {

using namespace p2prx;

class Formation : public RxTest {
protected:
    // A peer the user's command put in `state` (the command's entry), heard afterwards with its methods.
    UCHAR Peer(LONG state, USHORT methods)
    {
        EXPECT_LT(P2pGroupTabInsert(Adapter(), kPeer.data(), state, nullptr, 0), 30);
        const UCHAR index = Hear(kPeer, methods);
        EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].ConfigMethods, methods);
        return index;
    }
};

// One client descriptor of a group owner's P2P Group Info: device and interface address, device
// capability 0, config methods, a primary type, no secondary types, the name "cli".
Bytes ClientDescriptor(const Bytes& device, const Bytes& iface, USHORT methods)
{
    const Bytes body = Cat({device, iface, {0},
                            {static_cast<uint8_t>(methods >> 8), static_cast<uint8_t>(methods)},
                            {0, 1, 0x00, 0x50, 0xF2, 0x04, 0, 1},
                            {0},
                            {0x10, 0x11, 0x00, 0x03, 'c', 'l', 'i'}});
    return Cat({{static_cast<uint8_t>(body.size())}, body});
}

// The provision discovery request asks for the first of display, label, keypad the peer offers when the
// user chose nothing, and for the chosen method when the peer offers it; otherwise the request carries
// the peer's own methods and the entry stays where it was.
TEST_F(Formation, TheProvisionRequestAsksForAMethodThePeerOffers)
{
    struct Case {
        USHORT password;
        USHORT peerMethods;
        LONG state;  // after the step
    };
    const Case cases[] = {
        {0xFFFF, 0x0108, 15}, {0xFFFF, 0x0004, 15}, {0xFFFF, 0x0080, 11},
        {4, 0x0008, 11},      {4, 0x0080, 15},      {1, 0x0008, 15},
        {5, 0x0100, 15},      {5, 0x0080, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.password << " " << c.peerMethods);
        P2pGroupTabInit(Adapter());
        st_->P2pWpsDevicePasswordId = c.password;  // the user's method: no OS request chooses it for port 0
        const UCHAR index = Peer(11, c.peerMethods);
        const UCHAR token = Adapter()->P2pBlock->GroupTable[index].DialogToken;
        const size_t before = qzltest::NotBuiltCalls("P2PSendProvisionReq");
        EXPECT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
        const P2P_GROUP_ENTRY& e = Adapter()->P2pBlock->GroupTable[index];
        EXPECT_EQ(e.State, c.state);
        EXPECT_EQ(e.DialogToken, static_cast<UCHAR>(token + 1 == 256 ? 1 : token + 1));
        EXPECT_GE(qzltest::NotBuiltCalls("P2PSendProvisionReq") - before + PublicActionsOnAir(7).size(), 1u);
    }
    EXPECT_FALSE(P2pConnectFoundPeer(Adapter(), st_, 0, 30));
}

// A peer found in discovery while the port waits to connect starts the GO negotiation: the entry has
// sent its request (18) and the port forms as client until the answer.
TEST_F(Formation, AFoundPeerStartsTheNegotiation)
{
    const UCHAR index = Hear(kPeer, 0x0080);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 1);
    const size_t before = qzltest::NotBuiltCalls("P2PMakeGONegoReq");
    EXPECT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 18);
    EXPECT_EQ(st_->P2pConnectState, 17);
    EXPECT_GE(qzltest::NotBuiltCalls("P2PMakeGONegoReq") - before + PublicActionsOnAir(0).size(), 1u);

    // A negotiation is started only from discovery or the connect command. The entry's state is the
    // guard's input, one per row: 5 (a client whose group owner is searched, as the group-owner search
    // leaves it) and 10 (the connect command, which the found-peer step passes through on its way to 18).
    PeerEndsNegotiation();  // the peer's status 9: the port idle again (13)
    ASSERT_EQ(st_->P2pConnectState, 13);
    Adapter()->P2pBlock->GroupTable[index].State = 5;
    EXPECT_FALSE(P2pStartNegotiation(Adapter(), st_, kPeer.data(), index));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 5);
    EXPECT_EQ(st_->P2pConnectState, 13);
    // From the connect command (10) the driver negotiates itself (nothing marks the OS as the one that
    // negotiates): the tick counter restarts and the entry sends its request.
    Adapter()->P2pBlock->GroupTable[index].State = 10;
    st_->P2pStateTicks = 40;  // the P2P command thread's 100 ms count, which this test does not run
    EXPECT_TRUE(P2pStartNegotiation(Adapter(), st_, kPeer.data(), index));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 18);
    EXPECT_EQ(st_->P2pStateTicks, 0u);
}

// A persistent group is re-invoked only with a record kept for the peer, and none is ever kept: the
// lookup answers "none" (8) and nothing is sent.
TEST_F(Formation, APersistentGroupIsNotReinvokedWithoutARecord)
{
    const UCHAR index = Peer(9, 0x0080);
    EXPECT_EQ(P2pReturnFalse(Adapter(), kPeer.data()), 8);
    const size_t before = qzltest::NotBuiltCalls("P2PMakeInviteReq") + PublicActionsOnAir(3).size();
    EXPECT_EQ(P2pInvitePersistentGroup(Adapter(), st_, kPeer.data(), 8, index), 0);
    EXPECT_EQ(qzltest::NotBuiltCalls("P2PMakeInviteReq") + PublicActionsOnAir(3).size(), before);
}

// A client behind a group owner: the group owner is searched first (the client waits in state 5, its
// group owner in 8); nothing while port 0 is a connected client.
TEST_F(Formation, AClientIsReachedThroughItsGroupOwner)
{
    const Bytes goAddress{0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    const Bytes clientIface{0x02, 0x99, 0x88, 0x77, 0x66, 0x81};
    // The group owner's probe response lists the client: the owner is recorded in discovery as group
    // owner (2), its client in discovery as client (3) behind it.
    const UCHAR go = Hear(goAddress, 0x0188, Device(0x01, ClientDescriptor(kPeer, clientIface, 0x0080)));
    const UCHAR client = P2pGroupTabSearch(Adapter(), kPeer.data());
    ASSERT_LT(client, 30);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[go].State, 2);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[client].State, 3);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[client].GoEntryIndex, go);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[client].ConfigMethods, 0x0080);
    st_->P2pConnectState = P2P_I_AM_CLIENT_OP;  // a joined group's client: no step here joins one
    P2pConnectGoDiscovery(Adapter(), client);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[client].State, 3);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[go].State, 2);
    // Back to idle (the peer's status 9 resets only a forming port, not a client in 29), with ticks
    // of the 100 ms count.
    st_->P2pConnectState = P2P_CONNECT_IDLE;
    st_->P2pFormationTicks = 12;
    EXPECT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, client));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[client].State, 5);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[go].State, 8);
    EXPECT_EQ(st_->P2pFormationTicks, 0u);
    // The search for the group owner starts from idle two discovery ticks on, over the scan list of kind 0.
    EXPECT_EQ(st_->P2pDiscoState, P2P_IDLE);
    EXPECT_EQ(st_->P2pDiscoTicks, 2u);
    EXPECT_EQ(st_->P2pScanType, 0u);
    // Heard again, the group owner is asked to make its client discoverable.
    const size_t before = qzltest::NotBuiltCalls("P2PSendDevDiscReq");
    P2pConnectAfterProvision(Adapter(), st_, 1, go);
    EXPECT_GE(qzltest::NotBuiltCalls("P2PSendDevDiscReq") - before + PublicActionsOnAir(5).size(), 1u);
}

// A group owner heard with the persistent-group capability is re-invoked only when a persistent group
// of it is kept; none is, so nothing is sent and the port keeps waiting to connect.
TEST_F(Formation, AGroupOwnerIsNotReinvitedWithoutARecordOfIt)
{
    // Persistent groups (bit 2 of "WifiDirectControl"): port 0's copy is taken by no step it runs.
    st_->P2pCfgControl |= 0x4;
    ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
    // A group owner (group capability bit 0) that keeps persistent groups (bit 1).
    const UCHAR index = Hear(kPeer, 0x0080, Device(0x03));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 2);
    const size_t before = qzltest::NotBuiltCalls("P2PMakeInviteReq");
    EXPECT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    EXPECT_EQ(qzltest::NotBuiltCalls("P2PMakeInviteReq") - before + PublicActionsOnAir(3).size(), 0u);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 9);
    EXPECT_EQ(st_->P2pConnectState, 13);
}

}  // namespace
