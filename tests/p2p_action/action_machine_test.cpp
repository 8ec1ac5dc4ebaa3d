// The P2P action machine (MLME machine 17) and the frames handed to it: service discovery GAS frames
// with a simulated peer (initial request and response, comeback), presence request and response,
// notice of absence, and the device discoverability request passed on to a client.
#include "Common/mlme/mlmesync_mactab.h"
#include "p2p_action/p2prx_fixture.h"

namespace {

using namespace p2prx;

class ActionMachine : public RxTest {
protected:
    // Waits for the n-th frame on the air with this category and action.
    Bytes WaitFor(uint8_t category, uint8_t action, size_t n = 1)
    {
        EXPECT_TRUE(qzl_test::Eventually([&] { return OnAir(category, action).size() >= n; }, 5000));
        const auto frames = OnAir(category, action);
        return frames.size() >= n ? frames[n - 1] : Bytes{};
    }
    // The 24-byte header the machine writes: addr1 the peer, addr2 own, addr3 as given.
    void ExpectHeader(const Bytes& f, const Bytes& to, const Bytes& addr3)
    {
        ASSERT_GE(f.size(), 24u);
        EXPECT_EQ(f[0], 0xD0);
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), to);
        EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), own_);
        EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), addr3);
    }
    static Bytes Tail(const Bytes& f, size_t from) { return f.size() > from ? Bytes(f.begin() + static_cast<long>(from), f.end()) : Bytes{}; }
};

// A GAS initial request with a P2P service query from an unknown peer: the peer gets a discovery entry,
// and machine 17 answers with the immediate service response carrying the request's dialog token and
// transaction id: status 0, comeback delay 0, the advertisement protocol element, then the service
// response (length 15, vendor info of 11 bytes, one response TLV of length 3 with its status 0).
TEST_F(ActionMachine, AServiceQueryIsAnsweredWithTheInitialResponse)
{
    const Bytes query = {108, 2, 0, 0, 14, 0, 0xDD, 0xDD, 10, 0, 0x50, 0x6F, 0x9A, 0x09, 1, 0, 2, 0, 0, 0x2A};
    const Bytes f = Gas(10, 0x61, query, own_);
    ASSERT_EQ(f.size(), 47u);
    P2pReceServDiscInitReqAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    PP2P_GROUP_ENTRY e = Entry(kPeer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->State, 1);
    EXPECT_EQ(st_->P2pServDiscTransId, 0x2A);
    const Bytes rsp = WaitFor(4, 11);
    ASSERT_EQ(rsp.size(), 52u);
    ExpectHeader(rsp, kPeer, own_);
    const Bytes body = {0x61, 0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 15, 0, 0xDD, 0xDD, 11, 0,
                        0x50, 0x6F, 0x9A, 0x09, 1, 0, 3, 0, 0, 0x2A, 0};
    EXPECT_EQ(Tail(rsp, 26), body);
}

// The driver's own query: 47 bytes with the next transaction id (the first is 1) and the port's next
// dialog token (the first is 1), to the entry's device address; the peer's comeback request is answered with its token.
TEST_F(ActionMachine, TheServiceQueryAndTheComebackFrames)
{
    const UCHAR index = P2pGroupTabInsert(Adapter(), kPeer.data(), 1, nullptr, 0);
    ASSERT_EQ(st_->P2pServDiscTransId, 0) << "no query yet";
    P2pActionSendServDiscReq(Adapter(), st_, index, kPeer.data());
    const Bytes req = WaitFor(4, 10);
    ASSERT_EQ(req.size(), 47u);
    ExpectHeader(req, kPeer, own_);
    const Bytes body = {0x01, 0x6C, 0x02, 0x00, 0x00, 14, 0, 0xDD, 0xDD, 10, 0, 0x50, 0x6F, 0x9A, 0x09,
                        1, 0, 2, 0, 0, 1};
    EXPECT_EQ(Tail(req, 26), body);

    // The peer's comeback request is answered with a comeback response of 53 bytes: its token, status
    // 0, fragment id 0 (the last fragment), comeback delay 0, the advertisement protocol element and the
    // service response with the port's transaction id.
    const Bytes comeback = Gas(12, 0x10, {}, own_);
    P2pReceServDiscComebackReqAction(Adapter(), st_, comeback.data(), static_cast<ULONG>(comeback.size()));
    const Bytes rsp = WaitFor(4, 13);
    ASSERT_EQ(rsp.size(), 53u);
    ExpectHeader(rsp, kPeer, own_);
    const Bytes comebackBody = {0x10, 0, 0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 15, 0, 0xDD, 0xDD, 11, 0,
                                0x50, 0x6F, 0x9A, 0x09, 1, 0, 3, 0, 0, 1, 0};
    EXPECT_EQ(Tail(rsp, 26), comebackBody);
    // Messages 10 sends the comeback request of 27 bytes.
    RunMachine(10, Cat({{index}, kPeer}));
    EXPECT_EQ(WaitFor(4, 12).size(), 27u);
}

// The peer's answers: a comeback delay makes the entry wait for comeback frames; a comeback response
// with more fragments names the entry in the port.
TEST_F(ActionMachine, ThePeersAnswersWaitForComebackFrames)
{
    const UCHAR index = P2pGroupTabInsert(Adapter(), kPeer.data(), 12, nullptr, 0);
    const Bytes initial = Gas(11, 0x77, {0, 0, 0xF4, 0x01, 108, 2, 0, 0, 0, 0, 0xDD, 0, 0, 0, 0x50, 0x6F, 0x9A, 0x09}, own_);
    P2pReceServDiscInitRspAction(Adapter(), st_, initial.data(), static_cast<ULONG>(initial.size()));
    P2P_GROUP_ENTRY& e = Adapter()->P2pBlock->GroupTable[index];
    EXPECT_EQ(e.State, 13);
    EXPECT_EQ(e.ComebackDelay, 5);
    EXPECT_EQ(e.DialogToken, 0x77);
    st_->P2pServDiscEntryIndex = 0xFF;  // a marker: no step sets "none", and the entry's index may be 0
    const Bytes more = Gas(13, 0x77, {0, 0, 0x80}, own_);
    P2pReceServDiscComebackRspAction(Adapter(), st_, more.data(), static_cast<ULONG>(more.size()));
    EXPECT_EQ(st_->P2pServDiscEntryIndex, index);
    // A comeback response from a peer without an entry changes nothing.
    P2pGroupTabInit(Adapter());
    st_->P2pServDiscEntryIndex = 0xFF;  // the marker again
    P2pReceServDiscComebackRspAction(Adapter(), st_, more.data(), static_cast<ULONG>(more.size()));
    EXPECT_EQ(st_->P2pServDiscEntryIndex, 0xFF);
    EXPECT_EQ(Adapter()->P2pBlock->GroupEntryCount, 0);
}

// A presence request of a client (one descriptor) is answered with status 0 and a Notice of Absence
// attribute with the request's token; other shapes get status 4 and no attribute.
TEST_F(ActionMachine, PresenceRequestsAreAnsweredByTheirShape)
{
    PMAC_TABLE_ENTRY client = MacTableInsertEntry(Adapter(), st_, kPeer.data(), TRUE);
    ASSERT_NE(client, nullptr);
    st_->P2pCtWindow = 0x8A;  // a group owner's notice of absence sets it on an operating client only
    auto descriptor = [](uint8_t count) {
        return Bytes{count, 0xC8, 0, 0, 0, 0x00, 0x90, 0x01, 0, 0x10, 0x20, 0x30, 0x40};
    };
    struct Case {
        Bytes noa;
        uint8_t token;
        bool accepted;
    };
    const Case cases[] = {
        {Attr(12, Cat({{0, 0}, descriptor(1)})), 0x41, true},
        {Attr(12, Cat({{0, 0}, descriptor(1), descriptor(1), descriptor(1)})), 0x42, false},
        {Attr(12, Cat({{0, 0}, descriptor(5)})), 0x43, false},
        {Attr(12, {0, 0, 1, 2, 3}), 0x44, false},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.token));
        Bytes f{0xD0, 0, 0, 0};
        f.insert(f.end(), own_.begin(), own_.end());
        f.insert(f.end(), kPeer.begin(), kPeer.end());
        f.insert(f.end(), own_.begin(), own_.end());
        f.insert(f.end(), {0, 0, 127, 0x50, 0x6F, 0x9A, 0x09, 1, c.token});
        f = Cat({f, P2pIe(c.noa)});
        RunMachine(1, f, client->WlanIdx);
        EXPECT_EQ(client->P2pLastToken, c.token);
        const Bytes rsp = WaitFor(127, 0x50, ++n);
        ExpectHeader(rsp, kPeer, kPeer);
        const Bytes head = {127, 0x50, 0x6F, 0x9A, 0x09, 2, c.token};
        EXPECT_EQ(Bytes(rsp.begin() + 24, rsp.begin() + 31), head);
        const Bytes element = c.accepted ? Bytes{221, 13, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 0, 12, 2, 0, c.token, 0x8A}
                                         : Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 4};
        EXPECT_EQ(Tail(rsp, 31), element);
    }
    if (HasFailure()) {
        return;
    }
    EXPECT_EQ(client->P2pReqNoaDuration, 200u);
    EXPECT_EQ(st_->P2pState.PresenceResponse, 1);
}

// A notice of absence of the group owner is applied once per index, and only on an operating client.
TEST_F(ActionMachine, ANoticeOfAbsenceIsAppliedOncePerIndex)
{
    PMAC_TABLE_ENTRY owner = MacTableInsertEntry(Adapter(), st_, kPeer.data(), TRUE);
    ASSERT_NE(owner, nullptr);
    auto noa = [&](uint8_t index, uint8_t ctWindow = 0x85) {
        Bytes f{0xD0, 0, 0, 0};
        f.insert(f.end(), own_.begin(), own_.end());
        f.insert(f.end(), kPeer.begin(), kPeer.end());
        f.insert(f.end(), kPeer.begin(), kPeer.end());
        f.insert(f.end(), {0, 0, 127, 0x50, 0x6F, 0x9A, 0x09, 0, 0});
        return Cat({f, P2pIe(Attr(12, {index, ctWindow, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))});
    };
    // What reached the schedule: the attribute's index, CTWindow byte and descriptor count.
    const P2P_NOA_SCHEDULE& schedule = owner->P2pNoa;
    ASSERT_EQ(st_->P2pConnectState, P2P_CONNECT_IDLE);
    RunMachine(0, noa(3), owner->WlanIdx);
    EXPECT_EQ(schedule.Index, 0);
    EXPECT_EQ(schedule.Count, 0);
    EXPECT_EQ(schedule.CtWindowOppPs, 0);
    EXPECT_EQ(owner->P2pLastToken, 0) << "no index recorded";
    st_->P2pConnectState = P2P_I_AM_CLIENT_OP;  // a joined group's client: no step here joins one
    RunMachine(0, noa(3), owner->WlanIdx);
    EXPECT_EQ(schedule.Index, 3);
    EXPECT_EQ(schedule.Count, 1);
    EXPECT_EQ(schedule.CtWindowOppPs, 0x85);
    EXPECT_EQ(st_->P2pCtWindow, 0x85);
    // The same index again, with another CTWindow byte, is not handed to the schedule: the schedule
    // and the CTWindow stay those of the first notice.
    RunMachine(0, noa(3, 0x8A), owner->WlanIdx);
    EXPECT_EQ(schedule.Count, 1);
    EXPECT_EQ(schedule.CtWindowOppPs, 0x85);
    EXPECT_EQ(st_->P2pCtWindow, 0x85);
    EXPECT_EQ(owner->P2pNoaCtWindow, 0x85);
    EXPECT_EQ(st_->P2pGoWlanIndex, owner->WlanIdx);
    RunMachine(0, noa(4), owner->WlanIdx);
    EXPECT_EQ(owner->P2pLastToken, 4);
    EXPECT_EQ(schedule.Index, 4);
    EXPECT_EQ(schedule.Count, 1);
    // A truncated attribute is not applied.
    Bytes cut = noa(5);
    cut[32] = 30;  // the element's length runs past the frame
    RunMachine(0, cut, owner->WlanIdx);
    EXPECT_EQ(owner->P2pLastToken, 4);
    EXPECT_EQ(schedule.Index, 4);
}

// A device discoverability request for an operating client of the group is passed on (GO
// discoverability request to the client's interface address); an unknown client is answered at once.
TEST_F(ActionMachine, DeviceDiscoverabilityIsPassedOnToAnOperatingClient)
{
    const Bytes client{0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    const Bytes clientIface{0x02, 0x10, 0x20, 0x30, 0x40, 0x51};
    const UCHAR index = P2pGroupTabInsert(Adapter(), client.data(), 33, nullptr, 0);
    std::memcpy(Adapter()->P2pBlock->GroupTable[index].InterfaceAddress, clientIface.data(), 6);
    const Bytes f = PublicAction(5, 0x19, P2pIe(Cat({Attr(3, client), Attr(15, Cat({own_, {'D', 'I'}}))})), own_);
    P2pReceDevDiscReqAction(Adapter(), st_, f.data(), static_cast<ULONG>(f.size()));
    EXPECT_EQ(st_->P2pDevDiscCount, 1);
    EXPECT_EQ(Bytes(st_->P2pDevDiscRequest, st_->P2pDevDiscRequest + 32), Bytes(f.begin(), f.begin() + 32));
    const Bytes go = WaitFor(127, 0x50);
    ExpectHeader(go, clientIface, clientIface);
    EXPECT_EQ(Tail(go, 24), (Bytes{127, 0x50, 0x6F, 0x9A, 0x09, 3, 1}));  // the port's first dialog token
    // The client's entry waits for the acknowledgement (6), which may have moved it on already (7).
    const LONG state = Adapter()->P2pBlock->GroupTable[index].State;
    EXPECT_TRUE(state == 6 || state == 7) << state;

    const size_t before = qzltest::NotBuiltCalls("P2PSendDevDiscRsp");
    const Bytes unknown = PublicAction(5, 0x1A, P2pIe(Attr(3, {0x02, 1, 1, 1, 1, 1})), own_);
    P2pReceDevDiscReqAction(Adapter(), st_, unknown.data(), static_cast<ULONG>(unknown.size()));
    EXPECT_EQ(st_->P2pDevDiscCount, 1);
    const Answer a = Answered("P2PSendDevDiscRsp", 6, before);
    EXPECT_GE(a.count, 1u);
    if (a.status) {
        EXPECT_EQ(*a.status, 2);
    }
    // Outside certification every request for an operating client is passed on, not only the first.
    const Bytes second{0x02, 0x10, 0x20, 0x30, 0x40, 0x60};
    ASSERT_NE(P2pGroupTabInsert(Adapter(), second.data(), 33, nullptr, 0), 0xFF);
    const Bytes again = PublicAction(5, 0x1B, P2pIe(Attr(3, second)), own_);
    P2pReceDevDiscReqAction(Adapter(), st_, again.data(), static_cast<ULONG>(again.size()));
    EXPECT_EQ(st_->P2pDevDiscCount, 2);
    // Under certification (the device port made again while "CertReg" bit 0 is set) only the first
    // request is passed on: port 0 has passed two already, so a third is answered at once with status
    // 2, the request's dialog token, to its transmitter.
    StoreConfig({{"CertReg", 0x1}});
    ASSERT_EQ(WifiDirectDevicePort(1), dev_);
    ASSERT_EQ(dev_->P2pCertLevel, 32);
    const Bytes third_client{0x02, 0x10, 0x20, 0x30, 0x40, 0x61};
    ASSERT_NE(P2pGroupTabInsert(Adapter(), third_client.data(), 33, nullptr, 0), 0xFF);
    const size_t answered = PublicActionsOnAir(6).size();
    const Bytes third = PublicAction(5, 0x1C, P2pIe(Attr(3, third_client)), own_);
    P2pReceDevDiscReqAction(Adapter(), st_, third.data(), static_cast<ULONG>(third.size()));
    EXPECT_EQ(st_->P2pDevDiscCount, 2);
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(6).size() == answered + 1; }, 300));
    const Bytes refused = PublicActionsOnAir(6).back();
    EXPECT_EQ(Bytes(refused.begin() + 4, refused.begin() + 10), Bytes(third.begin() + 10, third.begin() + 16));
    EXPECT_EQ(refused[31], 0x1C);
    EXPECT_EQ(Tail(refused, 32), (Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 2}));
    StoreConfig({{"CertReg", 0}});
}

// A device discoverability response: only from a group owner that was asked (state 8), which returns
// to state 2 whatever the status; with status 0 under certification the client that was to be reached
// (the last entry in state 5 from the owner's index on) gets the GO negotiation request on the air.
TEST_F(ActionMachine, TheDeviceDiscoverabilityResponseStartsTheNegotiationUnderCertification)
{
    StoreConfig({{"CertReg", 0x1}});
    ASSERT_EQ(WifiDirectDevicePort(1), dev_);
    const Bytes client{0x02, 0x10, 0x20, 0x30, 0x40, 0x70};
    const Bytes asked{0x02, 0x10, 0x20, 0x30, 0x40, 0x71};
    P2P_GROUP_ENTRY* table = Adapter()->P2pBlock->GroupTable;
    const UCHAR owner = P2pGroupTabInsert(Adapter(), kPeer.data(), 8, nullptr, 0);
    const UCHAR second = P2pGroupTabInsert(Adapter(), asked.data(), 8, nullptr, 0);
    const UCHAR c = P2pGroupTabInsert(Adapter(), client.data(), 5, nullptr, 0);
    ASSERT_LT(owner, second);
    ASSERT_LT(second, c);
    ASSERT_LT(c, 30);
    // A failed response only returns the owner to state 2.
    const Bytes failed = PublicAction(6, 0x31, P2pIe(Attr(0, {2})), own_);
    P2pReceDevDiscRspAction(Adapter(), st_, failed.data(), static_cast<ULONG>(failed.size()));
    EXPECT_EQ(table[owner].State, 2);
    EXPECT_EQ(table[c].State, 5);
    // An owner that is not (or no longer) asked: nothing changes.
    const Bytes ok = PublicAction(6, 0x32, P2pIe(Attr(0, {0})), own_);
    P2pReceDevDiscRspAction(Adapter(), st_, ok.data(), static_cast<ULONG>(ok.size()));
    EXPECT_EQ(table[owner].State, 2);
    EXPECT_EQ(table[c].State, 5);
    EXPECT_TRUE(PublicActionsOnAir(0).empty());
    // The asked owner's success starts the negotiation with the client's device address.
    const Bytes success = PublicAction(6, 0x33, P2pIe(Attr(0, {0})), own_, asked);
    P2pReceDevDiscRspAction(Adapter(), st_, success.data(), static_cast<ULONG>(success.size()));
    EXPECT_EQ(table[second].State, 2);
    EXPECT_NE(table[c].State, 5);
    ASSERT_TRUE(qzl_test::Eventually([&] { return !PublicActionsOnAir(0).empty(); }, 300));
    const Bytes request = PublicActionsOnAir(0).back();
    EXPECT_EQ(Bytes(request.begin() + 4, request.begin() + 10), client);
    StoreConfig({{"CertReg", 0}});
}

// Under certification, with the device port and a group owner running, the 100 ms job answers the
// request each client was asked for: status 0 once the client acknowledged its GO discoverability
// request, status 2 when 20 ticks passed without; the client's entry then counts as operating (33).
TEST_F(ActionMachine, TheDeviceDiscoverabilityAnswerFollowsTheClientsAcknowledgement)
{
    // The control thread runs the same job every 100 ms: its timer stands while the test runs the job
    // itself, so the two never change the group table at once (a callback that was running may arm
    // it once more: stopped again once everything settled).
    MP_PORT* port0 = Adapter()->PortList[0];
    for (int i = 0; i < 2; ++i) {
        UCHAR cancelled = FALSE;
        PlatformCancelTimer(&port0->MlmePeriodicTimer, &cancelled);
        ASSERT_TRUE(qzl_test::Settle());
    }
    const Bytes request = PublicAction(5, 0x2B, P2pIe(Attr(3, {0x02, 1, 2, 3, 4, 5})), own_);
    std::memcpy(st_->P2pDevDiscRequest, request.data(), 32);
    StoreConfig({{"CertReg", 0x1}});  // certification behaviour
    SetBitsOnce(Adapter()->P2pBlock->P2pRoleFlags, 0x10);  // a group owner runs
    P2P_GROUP_ENTRY* table = Adapter()->P2pBlock->GroupTable;
    // A client still waiting for its acknowledgement is not answered before its twentieth tick (each
    // run of the job counts one).
    const Bytes client{0x02, 0x10, 0x20, 0x30, 0x40, 0x62};
    const UCHAR c = P2pGroupTabInsert(Adapter(), client.data(), 6, nullptr, 0);
    EXPECT_EQ(table[c].DevDiscTicks, 0);
    for (int tick = 0; tick < 20; ++tick) {
        p2pDevDiscRspPeriodic(Adapter());
    }
    EXPECT_EQ(table[c].DevDiscTicks, 20);
    EXPECT_EQ(table[c].State, 6);
    EXPECT_TRUE(PublicActionsOnAir(6).empty());
    p2pDevDiscRspPeriodic(Adapter());
    EXPECT_EQ(table[c].State, 33);
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(6).size() == 1; }, 300));
    Bytes answer = PublicActionsOnAir(6).back();
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 10), Bytes(request.begin() + 10, request.begin() + 16))
        << "to the request's transmitter";
    EXPECT_EQ(answer[31], 0x2B) << "the request's dialog token";
    EXPECT_EQ(Tail(answer, 32), (Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 2}));
    // A client whose GO discoverability request was acknowledged: answered with success at once.
    auto acknowledged = [&](uint8_t last) {
        const Bytes address{0x02, 0x10, 0x20, 0x30, 0x40, last};
        const UCHAR index = P2pGroupTabInsert(Adapter(), address.data(), 6, nullptr, 0);
        EXPECT_TRUE(MlmeP2pGoDiscoAckDone(Adapter(), st_, 0));
        EXPECT_EQ(table[index].State, 7);
        return index;
    };
    const UCHAR acked = acknowledged(0x63);
    p2pDevDiscRspPeriodic(Adapter());
    EXPECT_EQ(table[acked].State, 33);
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(6).size() == 2; }, 300));
    answer = PublicActionsOnAir(6).back();
    EXPECT_EQ(Tail(answer, 32), (Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 0}));
    // Without certification nothing is answered.
    const UCHAR late = acknowledged(0x64);
    StoreConfig({{"CertReg", 0}});
    p2pDevDiscRspPeriodic(Adapter());
    EXPECT_EQ(table[late].State, 7);
    // Nor does an acknowledgement count for a waiting client: the transmit status goes its usual way.
    const Bytes waiting{0x02, 0x10, 0x20, 0x30, 0x40, 0x65};
    const UCHAR w = P2pGroupTabInsert(Adapter(), waiting.data(), 6, nullptr, 0);
    EXPECT_FALSE(MlmeP2pGoDiscoAckDone(Adapter(), st_, 0));
    EXPECT_EQ(table[w].State, 6);
    (void)PlatformSetTimer(port0, &port0->MlmePeriodicTimer, 100);
}

// A device discoverability request that reached the OS's Wi-Fi Direct device (the public-action
// machine hands it to the device port, its own role port) under certification, while a group owner
// runs: the GO discoverability request goes to the client's interface address from the device port
// (addr2 the device's own address, addr3 the client's address, as every frame of the P2P action
// machine), and the 100 ms job answers the requester from the same port with the request's dialog
// token: status 0 after the client's acknowledgement, status 2 once 20 ticks passed without.
TEST_F(ActionMachine, ARequestToTheDevicePortIsPassedOnAndAnsweredFromTheDevicePort)
{
    // The control thread runs the 100 ms job itself: its timer stands while the test runs it.
    MP_PORT* port0 = Adapter()->PortList[0];
    for (int i = 0; i < 2; ++i) {
        UCHAR cancelled = FALSE;
        PlatformCancelTimer(&port0->MlmePeriodicTimer, &cancelled);
        ASSERT_TRUE(qzl_test::Settle());
    }
    StoreConfig({{"CertReg", 0x1}});
    SetBitsOnce(Adapter()->P2pBlock->P2pRoleFlags, 0x10);  // a group owner runs
    ASSERT_EQ(dev_->P2pRolePortIndex, dev_->PortNumber);
    const Bytes device(dev_->MacAddress, dev_->MacAddress + 6);
    ASSERT_NE(device, own_);
    const Bytes client{0x02, 0x10, 0x20, 0x30, 0x40, 0x70};
    const Bytes clientIface{0x02, 0x10, 0x20, 0x30, 0x40, 0x71};
    const UCHAR index = P2pGroupTabInsert(Adapter(), client.data(), 33, nullptr, 0);
    ASSERT_LT(index, 30);
    std::memcpy(Adapter()->P2pBlock->GroupTable[index].InterfaceAddress, clientIface.data(), 6);

    const Bytes request = PublicAction(5, 0x3C, P2pIe(Attr(3, client)), device);
    P2pMsIndicateDevDisReqAction(Adapter(), dev_, request.data(), static_cast<ULONG>(request.size()));
    EXPECT_EQ(dev_->P2pDevDiscCount, 1);
    const Bytes go = WaitFor(127, 0x50);
    ASSERT_GE(go.size(), 31u);
    EXPECT_EQ(Bytes(go.begin() + 4, go.begin() + 10), clientIface) << "to the client's interface address";
    EXPECT_EQ(Bytes(go.begin() + 10, go.begin() + 16), device) << "from the device port";
    EXPECT_EQ(Bytes(go.begin() + 16, go.begin() + 22), clientIface);
    EXPECT_EQ(go[29], 3);

    // Acknowledged or not, the requester gets its answer within 21 runs of the job.
    for (int tick = 0; tick <= 20 && PublicActionsOnAir(6).empty(); ++tick) {
        p2pDevDiscRspPeriodic(Adapter());
        ASSERT_TRUE(qzl_test::Settle());
    }
    ASSERT_TRUE(qzl_test::Eventually([&] { return PublicActionsOnAir(6).size() == 1; }, 300));
    const Bytes answer = PublicActionsOnAir(6).back();
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 10), kPeer) << "to the requester";
    EXPECT_EQ(Bytes(answer.begin() + 10, answer.begin() + 16), device) << "from the port it asked";
    EXPECT_EQ(answer[31], 0x3C) << "the request's dialog token";
    const Bytes tail = Tail(answer, 32);
    EXPECT_TRUE(tail == (Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 0}) ||
                tail == (Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 2}));
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 33);
    (void)PlatformSetTimer(port0, &port0->MlmePeriodicTimer, 100);
}

// A device discoverability request that reached the OS's device port for a client this station does not
// hold: under certification it is kept and refused at once (status 2, the request's dialog token, to the
// requester); outside certification it is neither answered nor kept.
TEST_F(ActionMachine, TheDevicePortRefusesARequestForAnUnknownClientOnlyUnderCertification)
{
    const Bytes device(dev_->MacAddress, dev_->MacAddress + 6);
    const Bytes unknown{0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    struct Case {
        const char* name;
        ULONG certReg;
        uint8_t token;
        size_t answers;
    };
    const Case cases[] = {
        {"outside certification", 0x0, 0x41, 0},
        {"under certification", 0x1, 0x42, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreConfig({{"CertReg", c.certReg}});
        const Bytes saved(dev_->P2pDevDiscRequest, dev_->P2pDevDiscRequest + 32);
        const Bytes request = PublicAction(5, c.token, P2pIe(Attr(3, unknown)), device);
        P2pMsIndicateDevDisReqAction(Adapter(), dev_, request.data(), static_cast<ULONG>(request.size()));
        ASSERT_TRUE(qzl_test::Settle());
        EXPECT_EQ(dev_->P2pDevDiscCount, 0);
        const auto answers = PublicActionsOnAir(6);
        ASSERT_EQ(answers.size(), c.answers);
        if (c.answers == 0) {
            EXPECT_EQ(Bytes(dev_->P2pDevDiscRequest, dev_->P2pDevDiscRequest + 32), saved);
            continue;
        }
        EXPECT_EQ(Bytes(dev_->P2pDevDiscRequest, dev_->P2pDevDiscRequest + 32),
                  Bytes(request.begin(), request.begin() + 32));
        const Bytes& answer = answers.back();
        EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 10), kPeer) << "to the requester";
        EXPECT_EQ(answer[31], c.token);
        EXPECT_EQ(Tail(answer, 32), (Bytes{221, 8, 0x50, 0x6F, 0x9A, 0x09, 0, 1, 0, 2}));
    }
}

// The answer of the group owner asked for one of its clients reaches the OS's device port under
// certification (the device mode taken with "CertReg" bit 0 gives the certification level 0x20): the
// owner's entry returns to discovery (2); on success the last client waiting from its index on (state 5)
// is connected to (10), on a refusal it keeps waiting.
TEST_F(ActionMachine, TheOwnersDiscoverabilityAnswerOnTheDevicePortConnectsTheWaitingClient)
{
    StoreConfig({{"CertReg", 0x1}});
    ASSERT_EQ(WifiDirectDevicePort(1), dev_);  // the device mode again, now under certification
    ASSERT_EQ(dev_->P2pCertLevel, 0x20);
    const Bytes device(dev_->MacAddress, dev_->MacAddress + 6);
    P2P_GROUP_ENTRY* table = Adapter()->P2pBlock->GroupTable;
    struct Case {
        uint8_t status;
        uint8_t last;  // the client's address
    } cases[] = {{1, 0x71}, {0, 0x72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        const UCHAR owner = P2pGroupTabInsert(Adapter(), kPeer.data(), 8, nullptr, 0);
        const Bytes address{0x02, 0x10, 0x20, 0x30, 0x40, c.last};
        const UCHAR client = P2pGroupTabInsert(Adapter(), address.data(), 5, nullptr, 0);
        ASSERT_LT(owner, client);
        const Bytes answer = PublicAction(6, 0x51, P2pIe(Attr(0, {c.status})), device);
        P2pMsIndicateDevDisRspAction(Adapter(), dev_, answer.data(), static_cast<ULONG>(answer.size()));
        EXPECT_EQ(table[owner].State, 2);
        ASSERT_TRUE(qzl_test::Settle());
        const auto requests = PublicActionsOnAir(0);
        if (c.status != 0) {
            EXPECT_EQ(table[client].State, 5);
            EXPECT_TRUE(requests.empty());
        } else {
            EXPECT_NE(table[client].State, 5);
            ASSERT_EQ(requests.size(), 1u) << "the negotiation with the client";
            EXPECT_EQ(Bytes(requests[0].begin() + 4, requests[0].begin() + 10), address);
        }
        (void)P2pGroupTabDelete(Adapter(), client, nullptr);  // the next row's entries are its own
        (void)P2pGroupTabDelete(Adapter(), owner, nullptr);
    }
}

// The client's own presence requests: one Notice of Absence descriptor (duration 51200, interval 102400)
// to the group owner, with tokens (the attribute's index) that advance by 2 per request.
TEST_F(ActionMachine, PresenceRequestsOfTheClientAdvanceTheirTokenByTwo)
{
    const Bytes owner{0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    PMAC_TABLE_ENTRY go = MacTableInsertEntry(Adapter(), st_, owner.data(), TRUE);
    PMAC_TABLE_ENTRY client = MacTableInsertEntry(Adapter(), st_, kPeer.data(), TRUE);
    ASSERT_NE(go, nullptr);
    ASSERT_NE(client, nullptr);
    // The entries' roles as the client's join leaves them (not run here), and a token near its wrap
    // (only the request's own step advances it, by 2 from 0).
    go->Kind = WLAN_ROLE_STA;
    client->Kind = WLAN_ROLE_P2P_CLIENT;
    go->P2pPresToken = 254;
    ReadRegistry({{"OpMode", 1}});
    ASSERT_EQ(Adapter()->OpMode, 1u);
    RunMachine(5, {});
    RunMachine(5, {});
    const Bytes first = WaitFor(127, 0x50, 1);
    const Bytes second = WaitFor(127, 0x50, 2);
    ASSERT_EQ(first.size(), 55u);
    ASSERT_EQ(second.size(), 55u);
    ExpectHeader(first, owner, owner);
    EXPECT_EQ(first[29], 1);
    // The request's own token is its dialog token and the index of its Notice of Absence attribute: 254,
    // then 255, then 255 wraps to 1; then 2 and 3.
    EXPECT_EQ(first[30], 1);
    EXPECT_EQ(second[30], 3);
    EXPECT_EQ(first[40], 1);
    EXPECT_EQ(second[40], 3);
    const Bytes element = {221, 22, 0x50, 0x6F, 0x9A, 0x09, 12, 15, 0, 1, 0, 1,
                           0x00, 0xC8, 0, 0, 0x00, 0x90, 0x01, 0, 0, 0, 0, 0};
    EXPECT_EQ(Tail(first, 31), element);
    EXPECT_EQ(st_->P2pReqPresDuration, 51200u);
    EXPECT_EQ(st_->P2pReqPresInterval, 102400u);
    EXPECT_EQ(st_->P2pState.PresenceRequest, 1);
}

// A GO discoverability request for an index outside the group table is sent without touching an entry;
// each request takes the port's next dialog token (the first is 1).
TEST_F(ActionMachine, AGoDiscoverabilityRequestForNoEntryIsStillSent)
{
    const UCHAR index = P2pGroupTabInsert(Adapter(), kPeer.data(), 33, nullptr, 0);
    RunMachine(7, Cat({{30}, kPeer}));
    const Bytes f = WaitFor(127, 0x50);
    ExpectHeader(f, kPeer, kPeer);
    EXPECT_EQ(f.size(), 31u);
    EXPECT_EQ(f[30], 1);
    EXPECT_EQ(Adapter()->P2pBlock->GroupTable[index].State, 33);
}

}  // namespace
