// GO negotiation with a simulated peer: the request answered (role by intent and tie-breaker, the
// statuses that refuse it), the response confirmed, the confirmation ending the formation as owner or
// client.
#include "p2p_action/p2prx_fixture.h"

namespace {

using namespace p2prx;

// The peer's GO negotiation request: intent byte, operating channel 6, channels 1, 6, 11, password id.
Bytes NegotiationRequest(uint8_t intentByte, const Bytes& to, const Bytes& channels = {1, 6, 11}, uint8_t token = 0x21,
                         uint16_t passwordId = 4)
{
    const Bytes attrs = Cat({Attr(2, {0x25, 0x00}), Attr(4, {intentByte}), Attr(5, {10, 10}), ChannelAttr(6, 6),
                             Attr(9, kPeerIface), ChannelList(channels), DeviceInfo(0x0188), ChannelAttr(17, 6)});
    return PublicAction(0, token, Cat({P2pIe(attrs), WpsIe(0x1012, passwordId)}), to);
}

class GoNegotiation : public RxTest {
protected:
    void Request(const Bytes& frame)
    {
        P2pReceGoNegoReqAction(Adapter(), st_, frame.data(), static_cast<ULONG>(frame.size()));
    }
    // The peer found in discovery gets the driver's request and answers it with status 0: the driver's
    // confirmation goes on the air, asking for its transmit status when `checked`.
    void ConfirmToFoundPeer(bool checked);
};

// The higher intent becomes group owner; on equal intents the peer's tie-breaker decides (own intent 7).
TEST_F(GoNegotiation, TheRequestDecidesTheRolesByIntentAndTieBreaker)
{
    struct Case {
        uint8_t intentByte;
        uint8_t role;        // of the peer: 1 group owner, 2 client
        LONG connectState;   // 17 forming as client, 16 forming as owner
        uint8_t opChannel;   // the peer's channel, or the own group channel
        bool peerBssid;      // the group BSSID is the peer's interface address
    };
    const Case cases[] = {
        {8 << 1, 1, 17, 6, true},
        {(6 << 1) | 1, 2, 16, 11, false},
        {(7 << 1) | 1, 1, 17, 6, true},
        {7 << 1, 2, 16, 11, false},
    };
    const ULONG control = st_->P2pCfgControl;
    // Without and with intra-BSS distribution allowed (bit 15 of the Wi-Fi Direct control word).
    for (bool relay : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.intentByte));
        SCOPED_TRACE(relay ? "intra-BSS distribution allowed" : "intra-BSS distribution not allowed");
        // Port 0's copy of "WifiDirectControl": only a Wi-Fi Direct port's user configuration takes it,
        // which port 0 never runs, so the bit is a row input.
        st_->P2pCfgControl = relay ? (control | 0x8000u) : (control & ~0x8000u);
        PeerEndsNegotiation();
        P2pGroupTabInit(Adapter());
        ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
        const size_t before = qzltest::NotBuiltCalls("P2PMakeGONegoRsp");
        const size_t onAir = PublicActionsOnAir(1).size();
        Request(NegotiationRequest(c.intentByte, own_));
        PP2P_GROUP_ENTRY e = Entry(kPeer);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->State, 20);
        EXPECT_EQ(e->Role, c.role);
        EXPECT_EQ(e->GoIntent, c.intentByte >> 1);
        EXPECT_EQ(e->ListenChannel, 6);
        EXPECT_EQ(e->OpChannel, 6);
        EXPECT_EQ(st_->P2pConnectState, c.connectState);
        EXPECT_EQ(st_->P2pOpChannel, c.opChannel);
        EXPECT_EQ(Bytes(st_->P2pGroupBssid, st_->P2pGroupBssid + 6), c.peerBssid ? kPeerIface : own_);
        // Clients of a group the driver owns reach each other only when distribution is allowed; as
        // the peer's client the driver relays nothing.
        const bool relays = relay && c.role == 2;
        EXPECT_EQ(st_->P2pIntraBssBlock, relays ? 0 : 1);
        // The handler sets group formation; building the accepting response keeps it only while the
        // driver forms the group as its owner (16) and clears it otherwise.
        EXPECT_EQ((st_->P2pCapability[1] & 0x40) != 0, c.connectState == 16);
        const Answer a = Answered("P2PMakeGONegoRsp", 1, before);
        EXPECT_GE(a.count, 1u);
        if (a.status) {
            EXPECT_EQ(*a.status, 0);
        }
        // The response's P2P Capability announces the intra-BSS distribution (group capability bit 3).
        ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(1).size() > onAir; }, 2000));
        bool capabilitySeen = false;
        for (const auto& [id, body] : AttributesOf(PublicActionsOnAir(1).back(), 32)) {
            if (id == 2 && body.size() == 2) {
                capabilitySeen = true;
                EXPECT_EQ((body[1] & 0x08) != 0, relays);
            }
        }
        EXPECT_TRUE(capabilitySeen);
    }
    st_->P2pCfgControl = control;  // the fixture's copy taken back
}

// Refusals leave the peer in discovery; a peer met while the user has not chosen a method becomes the
// first connect target.
TEST_F(GoNegotiation, RefusedRequestsLeaveThePeerInDiscovery)
{
    struct Case {
        const char* what;
        uint8_t intentByte;
        USHORT passwordId;
        LONG connectState;
        UCHAR deviceDisco;
        uint8_t status;
        UCHAR formationPending = 0;
        Bytes channels = {1, 6, 11};  // the peer's channel list
    };
    const Case cases[] = {
        {"no method chosen", 8 << 1, 0xFFFF, 13, P2P_LISTEN, 1},
        {"a formation pending", 8 << 1, 4, 13, P2P_LISTEN, 1, 1},
        {"both intents 15", 15 << 1, 4, 13, P2P_LISTEN, 9},
        {"operating as group owner", 8 << 1, 4, 30, P2P_LISTEN, 4},
        {"device port disabled", 8 << 1, 4, 13, P2P_DISABLE, 11},
        {"no common channel", 8 << 1, 4, 13, P2P_LISTEN, 7, 0, {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        P2pGroupTabInit(Adapter());
        // Row inputs no step reaches on port 0: its intent (the user configuration of a Wi-Fi Direct
        // port), the user's method, the connect state of a running group owner (30; 13 takes the previous
        // row's back) and the formation waiting for the user (a keypad peer's refusal sets it).
        st_->P2pGroupMode = c.intentByte == (15 << 1) ? 15 : 7;
        st_->P2pWpsDevicePasswordId = c.passwordId;
        st_->P2pConnectState = c.connectState;
        st_->P2pFormationPending = c.formationPending;
        P2pSetDiscoState(dev_, c.deviceDisco);  // under the state lock: the P2P command thread ticks meanwhile
        const size_t before = qzltest::NotBuiltCalls("P2PMakeGONegoRsp");
        Request(NegotiationRequest(c.intentByte, own_, c.channels));
        PP2P_GROUP_ENTRY e = Entry(kPeer);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->State, 1);
        EXPECT_EQ(st_->P2pConnectState, c.connectState);
        const Answer a = Answered("P2PMakeGONegoRsp", 1, before);
        EXPECT_GE(a.count, 1u);
        if (a.status) {
            EXPECT_EQ(*a.status, c.status);
        }
        if (c.status == 1) {
            EXPECT_NE(e->FormFlags & 0x08, 0);
            EXPECT_EQ(Bytes(st_->P2pConnectTargets[0], st_->P2pConnectTargets[0] + 6), kPeer);
            EXPECT_EQ(st_->P2pConnectTargetIndex, 255);
        }
    }
}

// A request crossing the driver's own keeps the driver's request when each byte of the peer's address
// is at most the own one; otherwise the peer's is answered.
TEST_F(GoNegotiation, ACrossingRequestIsAnsweredOnlyByTheLowerAddress)
{
    for (bool peerLower : {true, false}) {
        PeerEndsNegotiation();
        P2pGroupTabInit(Adapter());
        ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
        // Below: every byte at most the own one; above: the first byte higher.
        Bytes peer = own_;
        peer[0] = peerLower ? 0 : static_cast<uint8_t>(own_[0] + 4);
        peer[5] = peerLower ? static_cast<uint8_t>(own_[5] & 0xFE) : own_[5];
        const UCHAR index = P2pGroupTabInsert(Adapter(), peer.data(), 18, nullptr, 0);
        ASSERT_LT(index, 30);
        const Bytes attrs = Cat({Attr(4, {8 << 1}), ChannelAttr(6, 6), Attr(9, kPeerIface), ChannelList({6}),
                                 DeviceInfo(0x0080, peer), ChannelAttr(17, 6)});
        const Bytes f = PublicAction(0, 3, P2pIe(attrs), own_, peer);
        const size_t before = qzltest::NotBuiltCalls("P2PMakeGONegoRsp");
        Request(f);
        EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, peerLower ? 18 : 20) << peerLower;
        EXPECT_EQ(qzltest::NotBuiltCalls("P2PMakeGONegoRsp") - before + PublicActionsOnAir(1).size() > 0, !peerLower);
    }
}

// The confirmation ends the formation: as client the peer is group owner (state 26) and its group's
// SSID and channel are taken; as owner the peer is client (state 22) on the own group channel.
TEST_F(GoNegotiation, TheConfirmationCompletesTheFormationAsClientOrOwner)
{
    const Bytes ssid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'x', 'y'};
    for (LONG state : {LONG{16}, LONG{17}}) {
        SCOPED_TRACE(state);
        // The peer's request answered: a higher intent (8) makes the port form as client (17), a lower
        // one (6) as owner (16), on the own group channel 11; the peer's entry waits for the
        // confirmation (20).
        PeerEndsNegotiation();
        P2pGroupTabInit(Adapter());
        Request(NegotiationRequest(state == 17 ? (8 << 1) : ((6 << 1) | 1), own_));
        ASSERT_EQ(st_->P2pConnectState, state);
        ASSERT_EQ(st_->P2pGroupChannel, 11);
        const UCHAR index = P2pGroupTabSearch(Adapter(), kPeer.data());
        ASSERT_LT(index, 30);
        ASSERT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 20);
        const Bytes attrs = Cat({Attr(0, {0}), ChannelAttr(17, 1), Attr(15, Cat({kPeer, ssid}))});
        const Bytes f = PublicAction(2, 9, P2pIe(attrs), own_);
        P2pReceGoNegoConfirmAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
        const P2P_GROUP_ENTRY& e = Adapter()->P2pBlock->GroupTable[index];
        EXPECT_EQ(Bytes(e.Ssid, e.Ssid + e.SsidLen), ssid);
        if (state == 17) {
            EXPECT_EQ(e.State, 26);
            EXPECT_EQ(e.Role, 1);
            EXPECT_EQ(e.OpChannel, 1);
            EXPECT_EQ(st_->P2pGroupChannel, 1);
            EXPECT_EQ(st_->P2pOpChannel, 1);
            EXPECT_EQ(Bytes(st_->P2pSsid, st_->P2pSsid + st_->P2pSsidLen), ssid);
        } else {
            EXPECT_EQ(e.State, 22);
            EXPECT_EQ(e.Role, 2);
            EXPECT_EQ(st_->P2pOpChannel, 11);
        }
        // The group starts: as client the WPS enrollee (push button chosen) waiting for its group owner,
        // as owner the WPS registrar; the group record names the role.
        EXPECT_EQ(st_->Wsc.Role, state == 17 ? 1u : 2u);
        EXPECT_EQ(st_->P2pMs.GroupStatus.Role, state == 17 ? 2 : 1);
        EXPECT_EQ(st_->P2pConnectState, state == 17 ? 18 : 16);
    }
}

// A confirmation without Status, with a failure status, or of a peer not waiting for it changes nothing.
TEST_F(GoNegotiation, OtherConfirmationsChangeNothing)
{
    // The port forms as owner (16) with kPeer, whose request it answered (kPeer waits in 20); another
    // device, only heard in discovery (1), does not wait for a confirmation. No group has started.
    Request(NegotiationRequest((6 << 1) | 1, own_));
    ASSERT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    const Bytes other{0x02, 0x99, 0x88, 0x77, 0x66, 0x02};
    const UCHAR index = Hear(other, 0x0080);
    ASSERT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 1);
    ASSERT_EQ(st_->Wsc.Role, 0u);
    for (const Bytes& attrs : {Cat({ChannelAttr(17, 1)}), Cat({Attr(0, {7}), ChannelAttr(17, 1)}),
                               Cat({Attr(0, {0}), ChannelAttr(17, 1)})}) {
        const Bytes f = PublicAction(2, 9, P2pIe(attrs), own_, other);
        P2pReceGoNegoConfirmAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
        EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 1);
        EXPECT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    }
    EXPECT_EQ(st_->Wsc.Role, 0u);  // no group start
    EXPECT_EQ(st_->P2pMs.GroupStatus.Role, 0);
}

// The peer's response: status 9 ends the formation, status 1 to a keypad user makes the peer the
// pending one, status 0 decides the roles and is confirmed.
TEST_F(GoNegotiation, TheResponseIsConfirmedOrEndsTheFormation)
{
    auto response = [&](std::optional<uint8_t> status) {
        Bytes attrs = Cat({Attr(4, {8 << 1}), ChannelAttr(6, 6), Attr(9, kPeerIface), ChannelList({6}),
                           DeviceInfo(0x0080), ChannelAttr(17, 6)});
        if (status) {
            attrs = Cat({Attr(0, {*status}), attrs});
        }
        return PublicAction(1, 0x44, P2pIe(attrs), own_);
    };
    // The peer found in discovery: the driver's own request sent (entry 18), forming as client (17).
    const UCHAR index = Hear(kPeer, 0x0080);
    ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    P2P_GROUP_ENTRY& e = Adapter()->P2pBlock->GroupTable[index];
    ASSERT_EQ(e.State, 18);
    ASSERT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_CLIENT);
    Bytes f = response(9);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(e.State, 1);
    EXPECT_EQ(st_->P2pConnectState, 13);

    // The user's PIN with keypad agreed: no step gives port 0 this pair (its provision exchange gives
    // keypad with password id 0), so both are written.
    st_->P2pWpsDevicePasswordId = 1;
    st_->P2pWpsConfigMethods = 0x0100;
    f = response(1);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(st_->P2pPeerIndex, index);
    EXPECT_EQ(e.ConfigMethods, 0x0008);
    EXPECT_EQ(st_->P2pFormationPending, 1);
    EXPECT_EQ(st_->P2pScanListTicks, 150u);

    // Status 9 ends the formation also for a peer without an entry; status 7 of such a peer changes nothing.
    // The port forms as owner first: another device found in discovery gets the driver's request and
    // answers it with a lower intent (2). It is heard before the peer's entry goes, so that the peer
    // finds its slot again below.
    const Bytes other{0x02, 0x99, 0x88, 0x77, 0x66, 0x02};
    const UCHAR otherIndex = Hear(other, 0x0080);
    ASSERT_NE(otherIndex, index);
    P2pGroupTabDelete(Adapter(), index, nullptr);
    ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, otherIndex));
    ASSERT_EQ(Adapter()->P2pBlock->GroupTable[otherIndex].State, 18);
    const Bytes lower = Cat({Attr(0, {0}), Attr(4, {2 << 1}), ChannelAttr(6, 6), Attr(9, kPeerIface), ChannelList({6}),
                             DeviceInfo(0x0080, other), ChannelAttr(17, 6)});
    f = PublicAction(1, 0x45, P2pIe(lower), own_, other);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    ASSERT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
    f = response(7);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(st_->P2pConnectState, 16);
    f = response(9);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(st_->P2pConnectState, 13);
    // The peer heard again in discovery.
    ASSERT_EQ(Hear(kPeer, 0x0080), index);

    // Without Status the response is no success. The found peer's request sent again first.
    ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    ASSERT_EQ(e.State, 18);
    ASSERT_EQ(st_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_CLIENT);
    f = response(std::nullopt);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(e.State, 1);

    ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    ASSERT_EQ(e.State, 18);
    const size_t before = qzltest::NotBuiltCalls("P2PSendGONegoCfm");
    f = response(0);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(e.Role, 1);
    EXPECT_EQ(e.GoIntent, 8);
    EXPECT_EQ(st_->P2pConnectState, 17);
    EXPECT_EQ(st_->P2pOpChannel, 6);
    const Answer a = Answered("P2PSendGONegoCfm", 2, before);
    if (!a.status) {
        EXPECT_EQ(a.count, 1u);
    } else {
        EXPECT_EQ(*a.status, 0);
        // On the air: the other device's confirmation, then one to the peer.
        auto to = [&](const Bytes& address) {
            size_t n = 0;
            for (const Bytes& c : PublicActionsOnAir(2)) {
                n += Bytes(c.begin() + 4, c.begin() + 10) == address ? 1 : 0;
            }
            return n;
        };
        EXPECT_TRUE(qzl_test::Eventually([&] { return to(kPeer) == 1 && to(other) == 1; }, 2000));
        EXPECT_EQ(PublicActionsOnAir(2).size(), 2u);
    }
}

// A keypad user's peer that answers the driver's request with status 1 holds the formation up: other
// devices' requests are answered with status 1 meanwhile. The wait ends with the formation: the driver
// asks the peer again and it answers (status 0, confirmed), the formation ends (P2P command
// 0x20000002), or a formation completes (a group owner accepts the driver's provision discovery and
// the port joins its group). Then another device's request is answered with status 0.
TEST_F(GoNegotiation, AFormationWaitingForTheUserEndsWithTheFormation)
{
    const Bytes other{0x02, 0x99, 0x88, 0x77, 0x66, 0x05};
    auto otherRequest = [&]() {
        const Bytes attrs = Cat({Attr(4, {8 << 1}), ChannelAttr(6, 6), Attr(9, other), ChannelList({1, 6, 11}),
                                 DeviceInfo(0x0080, other), ChannelAttr(17, 6)});
        return PublicAction(0, 0x61, Cat({P2pIe(attrs), WpsIe(0x1012, 4)}), own_, other);
    };
    auto response = [&](uint8_t status) {
        const Bytes attrs = Cat({Attr(0, {status}), Attr(4, {8 << 1}), ChannelAttr(6, 6), Attr(9, kPeerIface),
                                 ChannelList({6}), DeviceInfo(0x0080), ChannelAttr(17, 6)});
        return PublicAction(1, 0x44, P2pIe(attrs), own_);
    };
    // The status of the next GO negotiation response the driver puts on the air to `other`.
    auto answerToOther = [&]() -> std::optional<uint8_t> {
        auto toOther = [&] {
            std::vector<Bytes> out;
            for (const Bytes& f : PublicActionsOnAir(1)) {
                if (Bytes(f.begin() + 4, f.begin() + 10) == other) {
                    out.push_back(f);
                }
            }
            return out;
        };
        const size_t before = toOther().size();
        const Bytes f = otherRequest();
        Request(f);
        if (!qzl_test::Eventually([&] { return toOther().size() > before; }, 2000)) {
            return std::nullopt;
        }
        for (const auto& [id, body] : AttributesOf(toOther().back(), 32)) {
            if (id == 0 && body.size() == 1) {
                return body[0];
            }
        }
        return std::nullopt;
    };
    const Bytes owner{0x02, 0x99, 0x88, 0x77, 0x66, 0x0C};
    const Bytes ownerBssid{0x02, 0x55, 0x44, 0x33, 0x22, 0x0C};
    for (const std::string way :
         {"the peer answers the driver's next request", "the formation ends", "the port joins a group"}) {
        SCOPED_TRACE(way);
        // Push button agreed with a device (its provision answer starts a negotiation with it), which
        // then ends it (status 9): the port is idle.
        ASSERT_NO_FATAL_FAILURE(PushButtonAgreed());
        PeerEndsNegotiation();
        P2pGroupTabInit(Adapter());
        ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
        // The peer found in discovery: the driver's own request sent (18).
        const UCHAR index = Hear(kPeer, 0x0080);
        ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
        ASSERT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 18);
        // The user's PIN with keypad agreed: no step gives port 0 this pair, so both are written.
        st_->P2pWpsDevicePasswordId = 1;
        st_->P2pWpsConfigMethods = 0x0100;
        Bytes f = response(1);
        P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
        ASSERT_EQ(st_->P2pFormationPending, 1);
        EXPECT_EQ(answerToOther(), std::optional<uint8_t>(1)) << "held up by the peer's user";
        P2pGroupTabDelete(Adapter(), P2pGroupTabSearch(Adapter(), other.data()), nullptr);
        if (way == "the formation ends") {
            ASSERT_EQ(QZEnqueueInternalCmd(Adapter(), st_, 0x20000002, nullptr, 0), STATUS_SUCCESS);
            ASSERT_TRUE(kshim::host::WaitIdle());
            // The end forgot the user's method: push button is agreed again.
            ASSERT_NO_FATAL_FAILURE(PushButtonAgreed());
        } else if (way == "the port joins a group") {
            // The user's provision command for a group owner heard on channel 6, whose provision
            // discovery answer accepts push button: the port forms as its client and waits for it (18).
            const UCHAR command = P2pGroupTabInsert(Adapter(), owner.data(), 11, nullptr, 0);
            ASSERT_EQ(Hear(owner, 0x0080, Group(ownerBssid, 6, {'D', 'I', 'R', 'E', 'C', 'T', '-', 'j'})), command);
            ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, command));
            f = PublicAction(8, 0x51, WpsIe(0x1008, 0x0080), own_, owner);
            P2pReceProvisionRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
            ASSERT_EQ(st_->P2pConnectState, P2P_DO_GO_NEG_DONE_CLIENT);
        } else {
            // The peer heard again: the driver asks it again (18), and it now answers with status 0.
            ASSERT_EQ(Hear(kPeer, 0x0080), index);
            ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
            ASSERT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 18);
            f = response(0);
            P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
        }
        EXPECT_EQ(answerToOther(), std::optional<uint8_t>(0));
    }
}

// A port whose "P2PAckCheck" is on (the device's configuration, which the port's defaults copy) asks
// the firmware for the transmit status of its GO negotiation confirmation: packet id 107, status
// wanted. Without it the confirmation asks for none and the peer's entry counts as acknowledged (23)
// as soon as the frame is handed to the hardware.
class AckChecked : public GoNegotiation {
protected:
    void Configure() override { SetConfig("P2PAckCheck", 1); }
};

void GoNegotiation::ConfirmToFoundPeer(bool checked)
{
    const UCHAR index = Hear(kPeer, 0x0080);
    ASSERT_TRUE(P2pConnectFoundPeer(Adapter(), st_, 0, index));
    ASSERT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 18);
    const Bytes attrs = Cat({Attr(0, {0}), Attr(4, {8 << 1}), ChannelAttr(6, 6), Attr(9, kPeerIface), ChannelList({6}),
                             DeviceInfo(0x0080), ChannelAttr(17, 6)});
    const Bytes f = PublicAction(1, 0x44, P2pIe(attrs), own_);
    P2pReceGoNegoRspAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    ASSERT_TRUE(qzl_test::Eventually([&] { return !PublicActionsOnAir(2).empty(); }, 2000)) << "no confirmation";
    const std::vector<Bytes> air = Air();
    const std::vector<Bytes> descriptors = Descriptors();
    ASSERT_EQ(air.size(), descriptors.size());
    Bytes txd;
    for (size_t i = 0; i < air.size(); ++i) {
        if (air[i].size() > 30 && air[i][24] == 4 && air[i][25] == 9 && air[i][30] == 2) {
            txd = descriptors[i];
        }
    }
    ASSERT_EQ(txd.size(), 32u);
    const bool statusWanted = ((txd[21] >> 1) & 3) == 3;
    if (checked) {
        EXPECT_EQ(txd[20], 107);
        EXPECT_TRUE(statusWanted);
    } else {
        EXPECT_NE(txd[20], 107);
        EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 23);
    }
}

TEST_F(GoNegotiation, WithoutAcknowledgementCheckTheConfirmationCountsAsAcknowledgedAtOnce)
{
    ConfirmToFoundPeer(false);
}

TEST_F(AckChecked, TheConfirmationAsksForItsTransmitStatus)
{
    ConfirmToFoundPeer(true);
}

// Frames that lie about their lengths are dropped or read only as far as they hold.
TEST_F(GoNegotiation, MalformedRequestsAreDropped)
{
    const Bytes good = NegotiationRequest(8 << 1, own_);
    for (size_t cut : {size_t{0}, size_t{24}, size_t{31}}) {
        const Bytes f(good.begin(), good.begin() + static_cast<long>(cut));
        Request(f);
    }
    EXPECT_EQ(Adapter()->P2pBlock->GroupEntryCount, 0);
    // An attribute running past its element, and an element running past the frame.
    Bytes liar = PublicAction(0, 1, P2pIe(Cat({Attr(4, {16}), Bytes{13, 0xF0, 0x00, 1, 2, 3}})), own_);
    Request(liar);
    liar = PublicAction(0, 1, Bytes{221, 200, 0x50, 0x6F, 0x9A, 0x09, 4, 1, 0, 16}, own_);
    Request(liar);
    EXPECT_EQ(Adapter()->P2pBlock->GroupEntryCount, 0);
    EXPECT_EQ(Adapter()->P2pBlock->MalformedFrames, 2u);
}

// The response on the air: Status, P2P Capability, Group Owner Intent (the own intent 7; with equal
// intents the request's byte with its tie-breaker inverted, else no tie-breaker), Configuration Timeout, Operating
// Channel (the own group channel), Listen Channel, Intended Interface Address, Channel List, Device
// Info, and P2P Group ID only when the port becomes group owner; then the WPS element with the device
// password id answered (push button for push button). Checked once the response builder sends it.
TEST_F(GoNegotiation, TheResponseCarriesTheNegotiationAttributes)
{
    struct Case {
        uint8_t intentByte;
        uint8_t answeredIntent;
        bool groupId;
        uint16_t peerPasswordId = 4;  // the request's device password id
        uint8_t answeredPasswordId = 4;
    };
    // The password id answered to an unprovisioned peer: push button for push button, the registrar's
    // (5) for a user-specified one (1), and the user-specified one for the registrar's.
    const Case cases[] = {{8 << 1, 14, false},       {(8 << 1) | 1, 14, false}, {(7 << 1) | 1, 14, false},
                          {7 << 1, 15, true},        {3 << 1, 14, true},        {(3 << 1) | 1, 14, true},
                          {8 << 1, 14, false, 1, 5}, {8 << 1, 14, false, 5, 1}, {8 << 1, 14, false, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.intentByte));
        SCOPED_TRACE(c.peerPasswordId);
        PeerEndsNegotiation();
        P2pGroupTabInit(Adapter());
        ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
        const size_t before = qzltest::NotBuiltCalls("P2PMakeGONegoRsp");
        const size_t onAir = PublicActionsOnAir(1).size();
        Request(NegotiationRequest(c.intentByte, own_, {1, 6, 11}, 0x66, c.peerPasswordId));
        if (qzltest::NotBuiltCalls("P2PMakeGONegoRsp") > before) {
            GTEST_SKIP() << "the GO negotiation response builder is not built yet";
        }
        ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(1).size() > onAir; }, 2000));
        const Bytes f = PublicActionsOnAir(1).back();
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), kPeer);
        EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), own_);
        EXPECT_EQ(f[31], 0x66);
        std::vector<uint8_t> ids;
        for (const auto& [id, body] : AttributesOf(f, 32)) {
            ids.push_back(id);
            if (id == 0) {
                EXPECT_EQ(body, Bytes{0});
            } else if (id == 4) {
                EXPECT_EQ(body, Bytes{c.answeredIntent});
            } else if (id == 17) {
                ASSERT_EQ(body.size(), 5u);
                EXPECT_EQ(body[4], 11);
            } else if (id == 15) {
                ASSERT_GE(body.size(), 6u);
                EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), own_);
            }
        }
        std::vector<uint8_t> expected{0, 2, 4, 5, 17, 6, 9, 11, 13};
        if (c.groupId) {
            expected.push_back(15);
        }
        EXPECT_EQ(ids, expected);
        const Bytes passwordId{0x10, 0x12, 0x00, 0x02, 0x00, c.answeredPasswordId};
        EXPECT_NE(std::search(f.begin(), f.end(), passwordId.begin(), passwordId.end()), f.end());
    }
}

}  // namespace
