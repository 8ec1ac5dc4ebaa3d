// Invitation and provision discovery requests of a simulated peer answered by the driver's own group
// formation, and the answers to the driver's own requests.
#include "p2p_action/p2prx_fixture.h"

namespace {

using namespace p2prx;

const Bytes kGroupBssid{0x02, 0x55, 0x44, 0x33, 0x22, 0x11};
const Bytes kInviteGroupSsid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'g', 'o'};
// The device whose negotiation makes port 0 a group owner, and the group's SSID.
const Bytes kClientToBe{0x02, 0x99, 0x88, 0x77, 0x66, 0x41};
const Bytes kOwnGroupSsid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'o', 'w'};

class Invitation : public RxTest {
protected:
    Bytes InvitationRequest(uint8_t flags, bool withBssid)
    {
        Bytes attrs = Cat({Attr(5, {10, 10}), Attr(18, {flags}), ChannelAttr(17, 6)});
        if (withBssid) {
            attrs = Cat({attrs, Attr(7, kGroupBssid)});
        }
        attrs = Cat({attrs, ChannelList({1, 6, 11}), Attr(15, Cat({kPeer, kInviteGroupSsid})), DeviceInfo(0x0080)});
        return PublicAction(3, 0x31, P2pIe(attrs), own_);
    }
    void Request(const Bytes& f) { P2pReceInviteReqAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size())); }
};

// An invitation into a running group, received while idle, records its group owner by the group BSSID
// and prepares the port to join it as client.
TEST_F(Invitation, AnInvitationIntoARunningGroupIsAcceptedWhileIdle)
{
    const size_t before = qzltest::NotBuiltCalls("P2PMakeInviteRsp");
    Request(InvitationRequest(0, true));
    PP2P_GROUP_ENTRY owner = Entry(kGroupBssid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->State, 2);
    EXPECT_NE(owner->FormFlags & 0x10, 0);
    EXPECT_EQ(owner->ConfigMethods, 0x0080);  // the inviter's device information
    EXPECT_EQ(Bytes(owner->GroupBssid, owner->GroupBssid + 6), kGroupBssid);
    EXPECT_EQ(Bytes(owner->InterfaceAddress, owner->InterfaceAddress + 6), kGroupBssid);
    EXPECT_EQ(Bytes(owner->Ssid, owner->Ssid + owner->SsidLen), kInviteGroupSsid);
    EXPECT_EQ(Adapter()->PortList[st_->P2pRolePortIndex]->P2pPeerIndex, P2pGroupTabSearch(Adapter(), kGroupBssid.data()));
    EXPECT_EQ(Bytes(st_->P2pGroupBssid, st_->P2pGroupBssid + 6), kGroupBssid);
    EXPECT_EQ(Bytes(st_->P2pGroupDeviceAddr, st_->P2pGroupDeviceAddr + 6), kPeer);
    EXPECT_EQ(Bytes(st_->Bssid, st_->Bssid + 6), kGroupBssid);
    EXPECT_EQ(Bytes(st_->CurrentSsid, st_->CurrentSsid + st_->CurrentSsidLen), kInviteGroupSsid);
    EXPECT_EQ(st_->P2pOpChannel, 6);
    EXPECT_GE(Answered("P2PMakeInviteRsp", 4, before).count, 1u);
}

// Invitation requests and device discoverability requests draw their dialog tokens from one counter of
// the port: two invitations with a discoverability request between them carry three consecutive tokens.
TEST_F(Invitation, InvitationAndDiscoverabilityRequestsShareTheirDialogTokens)
{
    const Bytes client{0x02, 0x10, 0x20, 0x30, 0x40, 0x5A};
    ULONG length = 0;
    ASSERT_EQ(P2PMakeInviteReq(Adapter(), st_, 1, 0, kPeer.data(), &length), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(3).size() == 1; }, 300));
    ASSERT_EQ(P2PSendDevDiscReq(Adapter(), st_, kPeer.data(), kPeer.data(), client.data(), &length), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(5).size() == 1; }, 300));
    ASSERT_EQ(P2PMakeInviteReq(Adapter(), st_, 1, 0, kPeer.data(), &length), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(3).size() == 2; }, 300));
    const uint8_t first = PublicActionsOnAir(3)[0][31];
    EXPECT_EQ(PublicActionsOnAir(5)[0][31], static_cast<uint8_t>(first + 1));
    EXPECT_EQ(PublicActionsOnAir(3)[1][31], static_cast<uint8_t>(first + 2));
}

// The same invitation while the port operates as client, or without a group BSSID, is refused and
// records nothing; so is the re-invocation of a persistent group of which no record is kept.
TEST_F(Invitation, RefusedInvitationsRecordNothing)
{
    struct Case {
        const char* what;
        uint8_t flags;
        bool bssid;
        LONG state;
    };
    for (const Case& c : {Case{"operating as client", 0, true, 29}, Case{"no group BSSID", 0, false, 13},
                          Case{"persistent without a record", 1, true, 13}}) {
        SCOPED_TRACE(c.what);
        P2pGroupTabInit(Adapter());
        // Row inputs: the connect state (29, a joined group's client, no step here reaches) and a
        // marker channel the refusal must leave alone.
        st_->P2pConnectState = c.state;
        st_->P2pOpChannel = 44;
        const size_t before = qzltest::NotBuiltCalls("P2PMakeInviteRsp");
        Request(InvitationRequest(c.flags, c.bssid));
        EXPECT_EQ(Adapter()->P2pBlock->GroupEntryCount, 0);
        EXPECT_EQ(st_->P2pOpChannel, 44);
        EXPECT_EQ(st_->P2pConnectState, c.state);
        const Answer a = Answered("P2PMakeInviteRsp", 4, before);
        EXPECT_GE(a.count, 1u);
        if (a.status) {
            EXPECT_EQ(*a.status, 4);
        }
    }
    // No record is ever kept: the lookup answers "none" for every peer.
    EXPECT_EQ(P2pReturnFalse(Adapter(), kPeer.data()), 8);
}

// An accepted invitation the driver sent into a running group moves the invitee on when the driver owns
// the group; a refusal with status 4 takes the invitee's connection down.
TEST_F(Invitation, TheInviteesAnswerMovesItOnOrTakesItDown)
{
    // Port 0 owns a group (a negotiation it won started it, operation state 3).
    ASSERT_NO_FATAL_FAILURE(OwnGroupByNegotiation(kClientToBe, kOwnGroupSsid));
    const UCHAR index = P2pGroupTabInsert(Adapter(), kPeer.data(), 14, nullptr, 0);
    P2pSetDiscoState(st_, P2P_LISTEN);  // under the state lock: the P2P command thread ticks meanwhile
    Bytes f = PublicAction(4, 0x31, P2pIe(Cat({Attr(0, {0}), ChannelAttr(17, 6)})), own_);
    P2pReceInviteRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 22);
    EXPECT_EQ(st_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);

    // Status 4 as group owner (operation state 3): the invitee has no station entry, so the group
    // owner's removal of the peer deletes its group entry (the slot keeps formation flag bit 4 only),
    // and the password id is forgotten.
    // Formation flags of an accepted provision (bit 0), a negotiation request answered with status 1
    // (bit 3) and an invitation received into a group owner's group (bit 4): each comes from its own
    // exchange, written together here to see the removal keep bit 4 only.
    Adapter()->P2pBlock->GroupTable[index].FormFlags = 0x19;
    ASSERT_EQ(st_->P2pWpsDevicePasswordId, 4);  // the push button the fixture's provision exchange agreed
    f = PublicAction(4, 0x31, P2pIe(Cat({Attr(0, {4})})), own_);
    P2pReceInviteRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 0);
    EXPECT_EQ(P2pGroupTabSearch(Adapter(), kPeer.data()), 0xFF);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].FormFlags, 0x10);
    EXPECT_EQ(st_->P2pWpsDevicePasswordId, 0xFFFF);

    // Status 7 changes nothing.
    ASSERT_EQ(P2pGroupTabInsert(Adapter(), kPeer.data(), 14, nullptr, 0), index);
    f = PublicAction(4, 0x31, P2pIe(Cat({Attr(0, {7})})), own_);
    P2pReceInviteRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 14);

    // Status 4 as client (operation state 1): the forming entries (state above 4) are gone and the
    // invitee's is not brought back; the port returns to idle with 75 formation ticks.
    // The removal left the port forming as owner (16): push button is agreed again with another device
    // (its provision discovery answer; forming, the port starts no negotiation with it), then a further
    // device's negotiation response with status 9 makes the port idle again. A client's operation
    // state is written: the step before left the port as group owner, which no step here takes down.
    ASSERT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    ASSERT_NO_FATAL_FAILURE(PushButtonAgreed({0x02, 0x99, 0x88, 0x77, 0x66, 0x03}));
    PeerEndsNegotiation({0x02, 0x99, 0x88, 0x77, 0x66, 0x02});
    ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
    ASSERT_EQ(st_->P2pFormationTicks, 0u);
    st_->OpMode = 1;
    f = PublicAction(4, 0x31, P2pIe(Cat({Attr(0, {4})})), own_);
    P2pReceInviteRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(Entry(kPeer), nullptr);
    EXPECT_EQ(Adapter()->P2pBlock->GroupEntryCount, 0);
    EXPECT_EQ(st_->P2pFormationTicks, 75u);
    EXPECT_EQ(st_->P2pConnectState, 13);
    EXPECT_EQ(st_->P2pWpsDevicePasswordId, 0xFFFF);
}

class Provision : public RxTest {
protected:
    void Request(const Bytes& elements)
    {
        const Bytes f = PublicAction(7, 0x51, elements, own_);
        P2pReceProvisionReqAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    }
};

// The requested method is accepted (the peer's entry takes the complementary method and is marked
// settled) or refused; a display request prepares the port to own a group "DIRECT-bb".
TEST_F(Provision, RequestsAreAcceptedWithTheComplementaryMethodOrRefused)
{
    struct Case {
        USHORT method;
        bool accepted;
        USHORT entryMethod;
        bool ssid;
    };
    const Case cases[] = {
        {0x0080, true, 0x0080, false}, {0x0008, true, 0x0100, true},   {0x0100, true, 0x0008, false},
        {0x0004, true, 0x0100, true},  {0x018C, true, 0x0100, true},   {0x0010, false, 0, false},
    };
    size_t answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        P2pGroupTabInit(Adapter());
        // The previous row's outputs cleared.
        st_->P2pSsidLen = 0;
        st_->P2pWpsConfigMethods = 0;
        const size_t before = qzltest::NotBuiltCalls("P2PSendProvisionRsp");
        Request(Cat({WpsIe(0x1008, c.method), P2pIe(DeviceInfo(0x0188))}));
        PP2P_GROUP_ENTRY e = Entry(kPeer);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->State, 1);
        EXPECT_EQ((e->FormFlags & 1) != 0, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(e->ConfigMethods, c.entryMethod);
            EXPECT_EQ(st_->P2pWpsConfigMethods, c.method);
        }
        const Bytes ssid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'b', 'b'};
        EXPECT_EQ(Bytes(st_->P2pSsid, st_->P2pSsid + st_->P2pSsidLen), c.ssid ? ssid : Bytes{});
        EXPECT_EQ(qzltest::NotBuiltCalls("P2PSendProvisionRsp") - before + PublicActionsOnAir(8).size() > 0, true);
        // Once the response builder sends it: its WPS element names the method accepted, or 0.
        if (qzltest::NotBuiltCalls("P2PSendProvisionRsp") == before) {
            ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(8).size() > answered; }, 2000));
            answered = PublicActionsOnAir(8).size();
            const Bytes f = PublicActionsOnAir(8).back();
            EXPECT_EQ(f[31], 0x51);
            // To the requester, with port 0's address as the BSSID.
            EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), kPeer);
            const UCHAR* own = Adapter()->PortList[0]->MacAddress;
            EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(own, own + 6));
            const Bytes attr{0x10, 0x08, 0x00, 0x02, static_cast<uint8_t>(c.method >> 8), static_cast<uint8_t>(c.method)};
            if (c.accepted) {
                EXPECT_NE(std::search(f.begin(), f.end(), attr.begin(), attr.end()), f.end());
            } else {
                // A refusal names no method: the WPS element that ends the frame holds no attribute.
                EXPECT_EQ(Bytes(f.begin() + 32, f.end()), (Bytes{221, 4, 0x00, 0x50, 0xF2, 0x04}));
            }
        }
    }
    // Without a WPS element the request names no method and is refused.
    P2pGroupTabInit(Adapter());
    Request(P2pIe(DeviceInfo(0x0188)));
    ASSERT_NE(Entry(kPeer), nullptr);
    EXPECT_EQ(Entry(kPeer)->FormFlags & 1, 0);
}

// A group owner checks the method against its own password id: keypad with id 1 is accepted, push
// button is answered but not recorded.
TEST_F(Provision, AGroupOwnerAcceptsOnlyTheMethodOfItsPasswordId)
{
    // Port 0 owns a group (a negotiation it won started it, operation state 3).
    ASSERT_NO_FATAL_FAILURE(OwnGroupByNegotiation(kClientToBe, kOwnGroupSsid));
    st_->P2pWpsDevicePasswordId = 1;  // the user's PIN: no OS request chooses it for port 0
    Request(WpsIe(0x1008, 0x0100));
    ASSERT_NE(Entry(kPeer), nullptr);
    EXPECT_EQ(Entry(kPeer)->ConfigMethods, 0x0008);
    EXPECT_NE(Entry(kPeer)->FormFlags & 1, 0);
    EXPECT_EQ(st_->P2pPeerIndex, P2pGroupTabSearch(Adapter(), kPeer.data()));
    P2pGroupTabInit(Adapter());
    Request(WpsIe(0x1008, 0x0080));
    ASSERT_NE(Entry(kPeer), nullptr);
    EXPECT_EQ(Entry(kPeer)->FormFlags & 1, 0);
}

// Each of the four methods a group owner checks is accepted only with its own password id: push
// button with 4, display with 5, keypad with 1, label with 0. Label with another id is not checked by
// the group and is accepted as from any device.
TEST_F(Provision, AGroupOwnerMatchesEachMethodWithItsPasswordId)
{
    struct Case {
        USHORT password;
        USHORT method;
        bool accepted;
    };
    const Case cases[] = {
        {4, 0x0080, true},  {5, 0x0008, true},  {1, 0x0100, true},  {0, 0x0004, true},
        {0, 0x0008, false}, {0, 0x0080, false}, {0, 0x0100, false}, {5, 0x0080, false},
        {4, 0x0004, true},
    };
    // Port 0 owns a group (a negotiation it won started it, operation state 3).
    ASSERT_NO_FATAL_FAILURE(OwnGroupByNegotiation(kClientToBe, kOwnGroupSsid));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "password id " << c.password << " method 0x" << std::hex << c.method);
        P2pGroupTabInit(Adapter());
        st_->P2pWpsDevicePasswordId = c.password;  // row input: the user's method
        Request(WpsIe(0x1008, c.method));
        ASSERT_NE(Entry(kPeer), nullptr);
        EXPECT_EQ((Entry(kPeer)->FormFlags & 1) != 0, c.accepted);
    }
}

// A group owner's push-button answer, received while idle, starts the join as client; an answer whose
// WPS element follows the P2P element is a refusal.
TEST_F(Provision, AGroupOwnersAcceptanceStartsTheJoin)
{
    // The user's provision command for the peer (11); the peer then heard as the group owner of
    // "DIRECT-go" on channel 36, answering for its group; the driver's provision discovery request with
    // the push button the peer offers makes the entry wait for the answer (15).
    const UCHAR command = P2pGroupTabInsert(Adapter(), kPeer.data(), 11, nullptr, 0);
    const UCHAR index = Hear(kPeer, 0x0080, Group(kGroupBssid, 36, kInviteGroupSsid));
    ASSERT_EQ(index, command);
    P2P_GROUP_ENTRY& e = Adapter()->P2pBlock->GroupTable[index];
    EXPECT_EQ(Bytes(e.GroupBssid, e.GroupBssid + 6), kGroupBssid);
    EXPECT_EQ(e.OpChannel, 36);
    EXPECT_EQ(Bytes(e.Ssid, e.Ssid + e.SsidLen), kInviteGroupSsid);
    EXPECT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    EXPECT_EQ(e.State, 15);
    Bytes f = PublicAction(8, 0x51, Cat({P2pIe(Attr(2, {0, 0})), WpsIe(0x1008, 0x0080)}), own_);
    P2pReceProvisionRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(e.State, 15);
    EXPECT_EQ(st_->P2pConnectState, 13);

    f = PublicAction(8, 0x51, WpsIe(0x1008, 0x0080), own_);
    P2pReceProvisionRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    // Forming as client (17) with a push-button password, the group start moves on to 18 and the
    // group record names the device client of that group.
    EXPECT_EQ(st_->P2pConnectState, 18);
    EXPECT_EQ(st_->P2pMs.GroupStatus.Role, 2);
    EXPECT_EQ(e.State, 26);
    EXPECT_EQ(e.ConfigMethods, 0x0080);
    EXPECT_NE(e.FormFlags & 1, 0);
    EXPECT_EQ(st_->P2pWpsDevicePasswordId, 4);
    EXPECT_EQ(st_->P2pWpsConfigMethods, 0x0080);
    EXPECT_EQ(Bytes(st_->P2pGroupBssid, st_->P2pGroupBssid + 6), kGroupBssid);
    EXPECT_EQ(st_->P2pOpChannel, 36);
}

}  // namespace
