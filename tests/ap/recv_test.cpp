// The access point's receive path: stations' frames written into the chip's frame ring with the
// generation's descriptor reach the OS, are relayed to the other stations, are refused by the class-2
// and class-3 rules, are held for a dozing station and released by its PS-Poll or its waking, and are
// dropped when they lie about their length.
#include "ap/ap_fixture.h"

#include "Common/ap/apstatus.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"

namespace aptest {
namespace {

namespace host = kshim::host;

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kHost[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x07};       // a host behind the access point
// The port's substitute source address: nothing in the system gives it a value, it stays all zero.
const uint8_t kSubstitute[6] = {0, 0, 0, 0, 0, 0};

class ApRecv : public ApTest {
protected:
    void SetUp() override
    {
        ApTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(OpenQueues());
    }

    // Open-system authentication and an association the driver answers itself; then the port runs
    // as an access point whose frames take the access-point receive path.
    PMAC_TABLE_ENTRY Associate(const uint8_t* sta)
    {
        AnswersItself();
        PMAC_TABLE_ENTRY e = Authenticate(sta);
        Receive(AssocFrame(sta));
        (void)TakeAir();
        OsAnswers();
        EXPECT_NE(e, nullptr);
        if (e != nullptr) {
            EXPECT_EQ(e->AssocState, 2u);
        }
        return e;
    }

    // The station's null data frame with its power-management bit.
    Bytes NullData(const uint8_t* sta, bool dozing)
    {
        Bytes f = Data(sta, port_->MacAddress, 0, static_cast<uint8_t>(0x01 | (dozing ? 0x10 : 0)));
        f[0] = 0x48;
        f.resize(24);
        return f;
    }

    // A PS-Poll: control, association id with its two top bits, BSSID, the station.
    Bytes PsPoll(const uint8_t* sta, unsigned aid)
    {
        Bytes f = {0xA4, 0x10, static_cast<uint8_t>(aid & 0xFF), static_cast<uint8_t>(0xC0 | (aid >> 8))};
        f.insert(f.end(), port_->MacAddress, port_->MacAddress + 6);
        f.insert(f.end(), sta, sta + 6);
        return f;
    }

    // The data frames the device put on the air.
    std::vector<Bytes> DataOnAir()
    {
        std::vector<Bytes> out;
        for (const sim::fw::SentDataFrame& f : TakeAir()) {
            if (f.bytes.size() >= 24 && (f.bytes[0] & 0x0C) == 0x08) {
                out.push_back(f.bytes);
            }
        }
        return out;
    }

    static bool AddressIs(const Bytes& frame, size_t at, const uint8_t* address)
    {
        return frame.size() >= at + 6 && std::memcmp(&frame[at], address, 6) == 0;
    }
};

TEST_P(ApRecv, DataOfAnAssociatedStationReachesTheOsWithItsHeaderRewritten)
{
    PMAC_TABLE_ENTRY e = Associate(kSta1);
    ASSERT_NE(e, nullptr);
    Feed(Data(kSta1, kHost, 7), From(e->WlanIdx));
    const std::vector<Bytes> os = TakeOs();
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(NumberOf(os[0]), 7u);
    // An access point in operation mode 2: to and from DS cleared, address 2 the station, address 3
    // the port's substitute source address.
    EXPECT_EQ(os[0][1] & 0x03, 0);
    EXPECT_TRUE(AddressIs(os[0], 10, kSta1));
    EXPECT_TRUE(AddressIs(os[0], 16, kSubstitute));
    EXPECT_TRUE(DataOnAir().empty());
}

TEST_P(ApRecv, DataBetweenTwoStationsIsRelayedAndNotPassedUp)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    PMAC_TABLE_ENTRY e2 = Associate(kSta2);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    Feed(Data(kSta1, kSta2, 9), From(e1->WlanIdx));
    const std::vector<Bytes> air = DataOnAir();
    ASSERT_EQ(air.size(), 1u);
    // From the distribution system: address 1 the destination, 2 the BSSID, 3 the source.
    EXPECT_EQ(air[0][1] & 0x03, 0x02);
    EXPECT_TRUE(AddressIs(air[0], 4, kSta2));
    EXPECT_TRUE(AddressIs(air[0], 10, port_->MacAddress));
    EXPECT_TRUE(AddressIs(air[0], 16, kSta1));
    EXPECT_EQ(NumberOf(air[0]), 9u);
    EXPECT_TRUE(TakeOs().empty());
}

TEST_P(ApRecv, AGroupFrameOfAStationIsRelayedAndPassedUp)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    ASSERT_NE(e1, nullptr);
    Feed(Data(kSta1, kBroadcast, 11), From(e1->WlanIdx));
    const std::vector<Bytes> air = DataOnAir();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_TRUE(AddressIs(air[0], 4, kBroadcast));
    EXPECT_TRUE(AddressIs(air[0], 16, kSta1));
    EXPECT_EQ(NumberOf(air[0]), 11u);
    const std::vector<Bytes> os = TakeOs();
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(NumberOf(os[0]), 11u);
}

TEST_P(ApRecv, WithoutIntraBssRelayTheStationsFrameToAnotherStationGoesNowhere)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    ASSERT_NE(Associate(kSta2), nullptr);
    // A device answers the port's group-owner negotiation with intent 0: the port is to own the group,
    // and without "WifiDirectControl" bit 15 the negotiation rules out distribution between its clients.
    const uint8_t device[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x09};
    ASSERT_LT(P2pGroupTabInsert(Adapter(), device, P2PSTATE_DISCOVERY, nullptr, 0), 30);
    Bytes response(24, 0);
    response[0] = 0xD0;
    std::memcpy(&response[4], port_->MacAddress, 6);
    std::memcpy(&response[10], device, 6);
    std::memcpy(&response[16], device, 6);
    // Public action, vendor specific, the Wi-Fi Alliance's P2P type, GO negotiation response, token 1,
    // then the P2P element: status 0 (success), GO intent 0.
    const Bytes attributes = {0, 1, 0, 0, 4, 1, 0, 0};
    response = Cat({response, {4, 9, 0x50, 0x6F, 0x9A, 0x09, 1, 1},
                    Element(221, Cat({{0x50, 0x6F, 0x9A, 0x09}, attributes}))});
    ASSERT_EQ(port_->P2pCfgControl & 0x8000u, 0u);
    P2pReceGoNegoRspAction(Adapter(), port_, response.data(), static_cast<ULONG>(response.size()));
    ASSERT_EQ(port_->P2pConnectState, LONG{P2P_ANY_IN_FORMATION_AS_GO});
    Feed(Data(kSta1, kSta2, 13), From(e1->WlanIdx));
    EXPECT_TRUE(DataOnAir().empty());
    EXPECT_TRUE(TakeOs().empty());
}

TEST_P(ApRecv, ClassTwoAndThreeFramesAreAnsweredAndDropped)
{
    struct Row {
        const char* name;
        bool authenticate;                                  // the station authenticated (not associated)
        std::vector<std::pair<uint8_t, unsigned>> answer;  // (frame control byte 0, reason) to the station
    };
    // Class 2 (no entry): a deauthentication with reason 6; class 3 (authenticated only): a
    // disassociation and a deauthentication, both with reason 7.
    const Row rows[] = {
        {"unknown station", false, {{0xC0, 6}}},
        {"authenticated station", true, {{0xA0, 7}, {0xC0, 7}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AnswersItself();
        PMAC_TABLE_ENTRY e = r.authenticate ? Authenticate(kSta2) : nullptr;
        OsAnswers();
        (void)TakeAir();
        Feed(Data(kSta2, kHost, 3), From(e != nullptr ? e->WlanIdx : 255));
        std::vector<std::pair<uint8_t, unsigned>> sent;
        for (const Bytes& f : SentTo(kSta2)) {
            sent.emplace_back(f[0], U16(f, 24));
        }
        EXPECT_EQ(sent, r.answer);
        EXPECT_TRUE(TakeOs().empty());
        EXPECT_EQ(Entry(kSta2), nullptr);
        host::ClockAdvanceMs(1500);  // the class-2 deauthentication is sent at most once a second
    }
}

TEST_P(ApRecv, ADozingStationsFramesAreHeldAndReleasedByPsPollThenByWaking)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    PMAC_TABLE_ENTRY e2 = Associate(kSta2);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    const uint32_t timBit = 1u << e1->WlanIdx;
    Feed(NullData(kSta1, true), From(e1->WlanIdx));
    EXPECT_EQ(e1->PsWord, 1);
    // Two frames of the other station for it are held, and its bit in the traffic indication is set.
    Feed(Data(kSta2, kSta1, 21), From(e2->WlanIdx));
    Feed(Data(kSta2, kSta1, 22), From(e2->WlanIdx));
    EXPECT_TRUE(DataOnAir().empty());
    EXPECT_EQ(port_->Xmit.Tim[0] & timBit, timBit);
    // Its PS-Poll releases the first one only.
    Feed(PsPoll(kSta1, e1->WlanIdx), From(e1->WlanIdx));
    std::vector<Bytes> air = DataOnAir();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_TRUE(AddressIs(air[0], 4, kSta1));
    EXPECT_EQ(NumberOf(air[0]), 21u);
    EXPECT_EQ(port_->Xmit.Tim[0] & timBit, timBit);
    // Awake again: the rest goes out and the bit is cleared.
    Feed(NullData(kSta1, false), From(e1->WlanIdx));
    EXPECT_EQ(e1->PsWord, 0);
    air = DataOnAir();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_EQ(NumberOf(air[0]), 22u);
    EXPECT_EQ(port_->Xmit.Tim[0] & timBit, 0u);
    EXPECT_TRUE(TakeOs().empty());
}

// Group-addressed frames (here a station's broadcast the access point relays) wait while any station
// of the port dozes, and go out, in order, once none dozes: the last dozer woke or left. At most 32
// wait; a 33rd is refused.
TEST_P(ApRecv, GroupFramesWaitWhileAnyStationDozesAndGoWhenNoneDoes)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    PMAC_TABLE_ENTRY e2 = Associate(kSta2);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    const uint8_t w1 = e1->WlanIdx;
    const uint8_t w2 = e2->WlanIdx;
    constexpr uint8_t kDozes = 0x11;  // to the distribution system, power management set
    auto groupNumbers = [&] {
        std::vector<uint32_t> out;
        for (const Bytes& f : DataOnAir()) {
            if (AddressIs(f, 4, kBroadcast)) {
                out.push_back(NumberOf(f));
            }
        }
        return out;
    };
    struct Row {
        const char* name;
        std::function<void()> before;     // the stations' states before the group frames
        std::vector<uint32_t> numbers;    // the group frames the second station sends
        uint8_t fc1;                      // their frame control flags
        std::function<void()> between;    // a step after them that still holds them
        std::function<void()> release;    // the step that lets them go
        std::vector<uint32_t> out;        // the group frames on the air then
    };
    std::vector<uint32_t> many(33);
    for (uint32_t i = 0; i < many.size(); ++i) {
        many[i] = 100 + i;
    }
    const std::vector<uint32_t> first32(many.begin(), many.begin() + 32);
    const Row rows[] = {
        {"one station dozes, then wakes", [&] { Feed(NullData(kSta1, true), From(w1)); }, {41, 42}, 0x01, [] {},
         [&] { Feed(NullData(kSta1, false), From(w1)); }, {41, 42}},
        {"both doze (the sender says so in its frames); one wakes, then the other",
         [&] { Feed(NullData(kSta1, true), From(w1)); }, {43}, kDozes,
         [&] { Feed(NullData(kSta1, false), From(w1)); }, [&] { Feed(NullData(kSta2, false), From(w2)); }, {43}},
        {"33 frames for a dozing station: 32 wait", [&] { Feed(NullData(kSta1, true), From(w1)); }, many, 0x01, [] {},
         [&] { Feed(NullData(kSta1, false), From(w1)); }, first32},
        {"the dozing station leaves", [&] { Feed(NullData(kSta1, true), From(w1)); }, {44}, 0x01, [] {},
         [&] { Receive(FromStation(kDisassoc, kSta1, Le16(8)), w1); }, {44}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.before();
        for (uint32_t n : r.numbers) {
            Feed(Data(kSta2, kBroadcast, n, r.fc1), From(w2));
        }
        (void)TakeOs();
        EXPECT_TRUE(groupNumbers().empty()) << "a group frame went out while a station dozes";
        EXPECT_EQ(port_->Xmit.Tim[0] & 1u, 1u) << "group traffic is not announced";
        r.between();
        EXPECT_TRUE(groupNumbers().empty()) << "a group frame went out while a station dozes";
        r.release();
        EXPECT_EQ(groupNumbers(), r.out);
        EXPECT_EQ(port_->Xmit.Tim[0] & 1u, 0u);
        // Nothing waits any more: the next group frame goes at once.
        Feed(Data(kSta2, kBroadcast, 99), From(w2));
        EXPECT_EQ(groupNumbers(), std::vector<uint32_t>{99});
        (void)TakeOs();
    }
}

TEST_P(ApRecv, FragmentsAreJoinedInOrderWithinTheirTimeAndSize)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    ASSERT_NE(e1, nullptr);
    // A fragment of the station's frame with sequence number `seq`: the first carries the LLC/SNAP
    // header and the number; the body is `body` bytes.
    auto fragment = [&](unsigned seq, unsigned number, bool more, size_t body, uint32_t n) {
        Bytes f = Data(kSta1, kHost, n, static_cast<uint8_t>(0x01 | (more ? 0x04 : 0)));
        f.resize(24 + body, 0x6D);
        f[22] = static_cast<uint8_t>(((seq & 0x0F) << 4) | number);
        f[23] = static_cast<uint8_t>(seq >> 4);
        if (number != 0) {
            std::fill(f.begin() + 24, f.end(), 0x6E);
        }
        return f;
    };
    struct Row {
        const char* name;
        unsigned secondNumber;
        size_t firstBody, secondBody;
        int64_t gapMs;
        bool joined;
    };
    // 2346 bytes at most in all; the second fragment within 4 s of the first.
    const Row rows[] = {
        {"in order", 1, 100, 60, 0, true},
        {"up to 2346 bytes", 1, 1500, 2346 - 24 - 1500, 0, true},
        {"one byte over 2346", 1, 1500, 2346 - 24 - 1500 + 1, 0, false},
        {"a fragment missing", 2, 100, 60, 0, false},
        {"second fragment after 4 s", 1, 100, 60, 4100, false},
    };
    unsigned seq = 300;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ++seq;
        sim::chip::RxdFields later = From(e1->WlanIdx);
        later.fragment = true;
        Feed(fragment(seq, 0, true, r.firstBody, seq), From(e1->WlanIdx));
        host::ClockAdvanceMs(r.gapMs);
        Feed(fragment(seq, r.secondNumber, false, r.secondBody, 0), later);
        const std::vector<Bytes> os = TakeOs();
        if (!r.joined) {
            EXPECT_TRUE(os.empty());
            continue;
        }
        ASSERT_EQ(os.size(), 1u);
        EXPECT_EQ(os[0].size(), 24 + r.firstBody + r.secondBody);
        EXPECT_EQ(NumberOf(os[0]), seq);
        EXPECT_EQ(os[0][1] & 0x04, 0);  // no more fragments
        EXPECT_EQ(os[0].back(), 0x6E);
    }
}

TEST_P(ApRecv, TheOsFramesToAStationGoOutAndWaitWhileItDozes)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    ASSERT_NE(e1, nullptr);
    // The group-owner role flag the transmit path asks of an access-point port: only the Wi-Fi Direct
    // group owner's start raises it (P2pMsStartGo), the soft access point's start does not, so it is
    // written here.
    Adapter()->P2pBlock->Flags |= 0x10u;
    NETPACKETQUEUE tx = nullptr;
    ASSERT_EQ(host::NetTxQueueOpen(net_, 1, kSta1, 0, &tx), STATUS_SUCCESS);
    host::NetQueueSetNotification(tx, true);
    // An OS frame from the distribution system to the station.
    auto toStation = [&](uint32_t n) {
        host::TxFrame f;
        f.bytes = Data(kHost, kSta1, n, 0x02);
        std::memcpy(&f.bytes[4], kSta1, 6);
        std::memcpy(&f.bytes[10], port_->MacAddress, 6);
        std::memcpy(&f.bytes[16], kHost, 6);
        return f;
    };
    auto send = [&](uint32_t n) {
        EXPECT_EQ(host::NetTxQueuePost(tx, {toStation(n)}), 1u);
        host::NetQueueAdvance(tx);
        EXPECT_TRUE(Run([] { return true; }));
    };
    send(31);
    std::vector<Bytes> air = DataOnAir();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_TRUE(AddressIs(air[0], 4, kSta1));
    EXPECT_EQ(NumberOf(air[0]), 31u);
    // Dozing: held until it wakes.
    Feed(NullData(kSta1, true), From(e1->WlanIdx));
    send(32);
    EXPECT_TRUE(DataOnAir().empty());
    Feed(NullData(kSta1, false), From(e1->WlanIdx));
    air = DataOnAir();
    ASSERT_EQ(air.size(), 1u);
    EXPECT_EQ(NumberOf(air[0]), 32u);
    host::NetQueueAdvance(tx);
    (void)host::NetTxQueueTakeReturned(tx);
}

// The access point's hard transmit sends the OS's frames of 25 to 2346 bytes; shorter and longer
// ones go back to the OS unsent.
TEST_P(ApRecv, TheOsFramesToAStationGoOutFrom25To2346Bytes)
{
    ASSERT_NE(Associate(kSta1), nullptr);
    // The group-owner role flag, as in TheOsFramesToAStationGoOutAndWaitWhileItDozes.
    Adapter()->P2pBlock->Flags |= 0x10u;
    NETPACKETQUEUE tx = nullptr;
    ASSERT_EQ(host::NetTxQueueOpen(net_, 1, kSta1, 0, &tx), STATUS_SUCCESS);
    host::NetQueueSetNotification(tx, true);
    const struct Row {
        size_t length;
        bool sent;
    } rows[] = {{24, false}, {25, true}, {2346, true}, {2347, false}};
    for (const Row& r : rows) {
        host::TxFrame f;
        f.bytes = Data(kHost, kSta1, 40, 0x02);
        std::memcpy(&f.bytes[4], kSta1, 6);
        std::memcpy(&f.bytes[10], port_->MacAddress, 6);
        std::memcpy(&f.bytes[16], kHost, 6);
        f.bytes.resize(r.length, 0x3C);
        f.fragments = r.length > 2000 ? 2 : 1;  // a fragment buffer holds 2032 bytes
        EXPECT_EQ(host::NetTxQueuePost(tx, {f}), 1u) << r.length;
        host::NetQueueAdvance(tx);
        EXPECT_TRUE(Run([] { return true; }));
        EXPECT_EQ(DataOnAir().size(), r.sent ? 1u : 0u) << r.length;
        host::NetQueueAdvance(tx);
        (void)host::NetTxQueueTakeReturned(tx);
    }
}

TEST_P(ApRecv, FramesThatLieAboutTheirLengthAreDropped)
{
    PMAC_TABLE_ENTRY e1 = Associate(kSta1);
    ASSERT_NE(e1, nullptr);
    const Bytes whole = Data(kSta1, kHost, 5);
    const Bytes poll = PsPoll(kSta1, e1->WlanIdx);
    const Bytes request = AssocFrame(kSta1);
    Bytes qos = whole;
    qos[0] = 0x88;
    Bytes amsdu = qos;
    amsdu.resize(24);
    amsdu.push_back(0x80);  // QoS control with the A-MSDU bit, and no subframe header after it
    amsdu.push_back(0x00);
    const struct Row {
        const char* name;
        Bytes frame;
    } rows[] = {
        {"data shorter than its header", Bytes(whole.begin(), whole.begin() + 23)},
        {"QoS data without its QoS control", Bytes(qos.begin(), qos.begin() + 25)},
        {"A-MSDU without its subframe header", amsdu},
        {"four-address frame shorter than its header", [&] {
             Bytes f(whole.begin(), whole.begin() + 28);
             f[1] = 0x03;
             return f;
         }()},
        {"PS-Poll of 15 bytes", Bytes(poll.begin(), poll.begin() + 15)},
        {"management frame shorter than its header", Bytes(request.begin(), request.begin() + 20)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Feed(r.frame, From(e1->WlanIdx));
        EXPECT_TRUE(TakeOs().empty());
        EXPECT_TRUE(TakeAir().empty());
        EXPECT_EQ(e1->AssocState, 2u);
    }
    // The whole frame still passes.
    Feed(whole, From(e1->WlanIdx));
    EXPECT_EQ(TakeOs().size(), 1u);
}

// The port takes new stations (nothing in the system closes it to them): an association request on the
// receive path reaches the MLME, which reports it to the OS; one of a second station too.
TEST_P(ApRecv, AnAssociationRequestOnTheReceivePathReachesTheMlme)
{
    AnswersItself();
    ASSERT_NE(Authenticate(kSta1), nullptr);
    ASSERT_NE(Authenticate(kSta2), nullptr);
    OsAnswers();
    Feed(AssocFrame(kSta1), From(255));
    EXPECT_EQ(Indications(0x0037).size(), 1u);
    Feed(AssocFrame(kSta2), From(255));
    EXPECT_EQ(Indications(0x0037).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Chips, ApRecv, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
