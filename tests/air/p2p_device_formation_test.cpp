// The simulated Wi-Fi Direct device in group formation: the attributes of its GO negotiation request,
// its response deciding the roles by intent and tie-breaker, the confirmation of a successful response
// to its request, the method of its provision discovery response, and its answers to service queries.
#include "air_support.h"

namespace {

using airtest::M;
using sim::air::Bytes;
using sim::air::Channel;

const sim::air::Mac kDriver = M("02:00:00:00:00:02");
const Channel kSix{sim::air::Band::B2G4, 6};

struct FormationEar : sim::air::Party {
    bool Hears(Channel c, int64_t) const override { return c == kSix; }
    void Receive(const Bytes& frame, const sim::air::Reception&) override
    {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(frame);
    }
    bool IsDevice() const override { return true; }
    std::vector<Bytes> Got()
    {
        std::lock_guard<std::mutex> lock(m);
        return got;
    }
    std::mutex m;
    std::vector<Bytes> got;
};

// The P2P attributes (id, body) of a public action frame's P2P elements.
std::vector<std::pair<uint8_t, Bytes>> Attributes(const Bytes& f)
{
    std::vector<std::pair<uint8_t, Bytes>> out;
    size_t e = 32;
    while (e + 2 <= f.size() && e + 2 + f[e + 1] <= f.size()) {
        const size_t end = e + 2 + f[e + 1];
        if (f[e] == 221 && f[e + 1] >= 4 && f[e + 2] == 0x50 && f[e + 5] == 0x09) {
            for (size_t a = e + 6; a + 3 <= end && a + 3 + (f[a + 1] | (f[a + 2] << 8)) <= end;
                 a += 3 + (f[a + 1] | (f[a + 2] << 8))) {
                out.emplace_back(f[a], Bytes(f.begin() + static_cast<long>(a + 3),
                                             f.begin() + static_cast<long>(a + 3 + (f[a + 1] | (f[a + 2] << 8)))));
            }
        }
        e = end;
    }
    return out;
}
std::vector<uint8_t> Ids(const Bytes& f)
{
    std::vector<uint8_t> ids;
    for (const auto& a : Attributes(f)) {
        ids.push_back(a.first);
    }
    return ids;
}
Bytes AttributeOf(const Bytes& f, uint8_t id)
{
    for (const auto& a : Attributes(f)) {
        if (a.first == id) {
            return a.second;
        }
    }
    return {};
}

class P2pFormationPeer : public airtest::ManualClock {
protected:
    void SetUp() override
    {
        ManualClock::SetUp();
        std::string error;
        world_ = sim::air::World::FromText("name = \"formation\"\n", &error);
        ASSERT_TRUE(world_) << error;
        world_->Air().Join(&ear_);
    }
    void TearDown() override
    {
        world_->Air().Leave(&ear_);
        world_.reset();
        ManualClock::TearDown();
    }
    sim::air::P2pDevice* Add(sim::air::P2pDeviceConfig c)
    {
        c.address = M("02:99:88:77:66:01");
        c.interfaceAddress = M("02:99:88:77:66:81");
        std::string error;
        sim::air::P2pDevice* d = world_->AddP2pDevice(c, &error);
        EXPECT_NE(d, nullptr) << error;
        return d;
    }
    // A frame from the driver's address to the peer.
    void Send(const Bytes& body, uint8_t category, uint8_t action)
    {
        Bytes f = sim::air::MgmtHeader(sim::air::kFcAction, M("02:99:88:77:66:01"), kDriver, M("02:99:88:77:66:01"), 4);
        f.push_back(category);
        f.push_back(action);
        f.insert(f.end(), body.begin(), body.end());
        world_->Air().Transmit(&ear_, kSix, kshim::host::ClockNow(), f);
    }
    void SendP2p(uint8_t subtype, uint8_t token, const Bytes& elements)
    {
        Bytes body{0x50, 0x6F, 0x9A, 0x09, subtype, token};
        body.insert(body.end(), elements.begin(), elements.end());
        Send(body, 4, 9);
    }
    std::unique_ptr<sim::air::World> world_;
    FormationEar ear_;
};

Bytes P2pIe(const Bytes& attrs)
{
    Bytes e{221, static_cast<uint8_t>(attrs.size() + 4), 0x50, 0x6F, 0x9A, 0x09};
    e.insert(e.end(), attrs.begin(), attrs.end());
    return e;
}

// Its GO negotiation request carries the attributes of the request in their order and a WPS element
// with its device password id.
TEST_F(P2pFormationPeer, ItsGoNegotiationRequestCarriesTheFormationAttributes)
{
    sim::air::P2pDeviceConfig c;
    c.goIntent = 9;
    c.tieBreaker = true;
    c.operatingChannel = 11;
    sim::air::P2pDevice* peer = Add(c);
    ASSERT_NE(peer, nullptr);
    const Bytes f = peer->ActionFrame({0, 0, 5, kDriver}, 1);
    EXPECT_EQ(Ids(f), (std::vector<uint8_t>{2, 4, 5, 6, 9, 11, 13, 17}));
    EXPECT_EQ(AttributeOf(f, 4), Bytes{(9 << 1) | 1});
    EXPECT_EQ(AttributeOf(f, 9), (Bytes{0x02, 0x99, 0x88, 0x77, 0x66, 0x81}));
    EXPECT_EQ(AttributeOf(f, 11), (Bytes{'X', 'X', 4, 81, 3, 1, 6, 11}));
    EXPECT_EQ(AttributeOf(f, 17), (Bytes{'X', 'X', 4, 81, 11}));
    const Bytes wpsTail{0x10, 0x12, 0x00, 0x02, 0x00, 0x04};
    EXPECT_TRUE(std::search(f.begin(), f.end(), wpsTail.begin(), wpsTail.end()) != f.end());
    // Provision discovery: the WPS element with the method comes first.
    const Bytes pd = peer->ActionFrame({0, 7, 6, kDriver}, 2);
    ASSERT_GT(pd.size(), 38u);
    EXPECT_EQ(Bytes(pd.begin() + 32, pd.begin() + 38), (Bytes{221, 15, 0x00, 0x50, 0xF2, 0x04}));
}

// Its response decides the roles: the higher intent owns the group (and names it in P2P Group ID); on
// equal intents the request's tie-breaker does; both at 15 is status 9.
TEST_F(P2pFormationPeer, ItsResponseDecidesTheRolesByIntent)
{
    sim::air::P2pDeviceConfig c;
    c.goIntent = 7;
    c.answerRequests = true;
    ASSERT_NE(Add(c), nullptr);
    struct Case {
        uint8_t intentByte;
        uint8_t status;
        bool groupId;
        uint8_t answeredIntent;
    };
    const Case cases[] = {
        {6 << 1, 0, true, (7 << 1) | 1},
        {8 << 1, 0, false, (7 << 1) | 1},
        {(7 << 1) | 1, 0, false, 7 << 1},
        {7 << 1, 0, true, (7 << 1) | 1},
    };
    for (const Case& k : cases) {
        const size_t before = ear_.Got().size();
        SendP2p(0, 0x40, P2pIe({4, 1, 0, k.intentByte}));
        const std::vector<Bytes> got = ear_.Got();
        ASSERT_EQ(got.size(), before + 1) << int(k.intentByte);
        const Bytes& f = got.back();
        EXPECT_EQ(f[30], 1);
        EXPECT_EQ(f[31], 0x40);
        EXPECT_EQ(AttributeOf(f, 0), Bytes{k.status});
        EXPECT_EQ(AttributeOf(f, 4), Bytes{k.answeredIntent}) << int(k.intentByte);
        EXPECT_EQ(!AttributeOf(f, 15).empty(), k.groupId) << int(k.intentByte);
    }
}

// A successful response to its own request is confirmed when it confirms responses; the provision
// discovery response names the method the request asked for.
TEST_F(P2pFormationPeer, ItConfirmsAndAnswersProvisionDiscovery)
{
    sim::air::P2pDeviceConfig c;
    c.answerRequests = true;
    c.confirmResponses = true;
    ASSERT_NE(Add(c), nullptr);
    SendP2p(1, 0x41, P2pIe({0, 1, 0, 1}));  // status 1: not confirmed
    EXPECT_TRUE(ear_.Got().empty());
    SendP2p(1, 0x42, P2pIe({0, 1, 0, 0}));
    ASSERT_EQ(ear_.Got().size(), 1u);
    EXPECT_EQ(ear_.Got()[0][30], 2);
    EXPECT_EQ(ear_.Got()[0][31], 0x42);
    EXPECT_EQ(Ids(ear_.Got()[0]), (std::vector<uint8_t>{0, 2, 17, 11}));

    SendP2p(7, 0x43, Bytes{221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x08, 0x00, 0x02, 0x01, 0x00});
    ASSERT_EQ(ear_.Got().size(), 2u);
    const Bytes pd = ear_.Got()[1];
    EXPECT_EQ(pd[30], 8);
    EXPECT_EQ(Bytes(pd.begin() + 32, pd.end()),
              (Bytes{221, 15, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x08, 0x00, 0x02, 0x01, 0x00}));
}

// A service query for it is answered with an immediate initial response with the query's transaction
// id; a comeback request with a comeback response.
TEST_F(P2pFormationPeer, ItAnswersServiceQueries)
{
    sim::air::P2pDeviceConfig c;
    c.answerServiceQueries = true;
    sim::air::P2pDevice* peer = Add(c);
    ASSERT_NE(peer, nullptr);
    Send(Bytes{0x55, 0x6C, 0x02, 0x00, 0x00, 14, 0, 0xDD, 0xDD, 10, 0, 0x50, 0x6F, 0x9A, 0x09, 1, 0, 2, 0, 0, 0x2B},
         4, 10);
    ASSERT_EQ(ear_.Got().size(), 1u);
    const Bytes rsp = ear_.Got()[0];
    ASSERT_EQ(rsp.size(), 52u);
    EXPECT_EQ(rsp[25], 11);
    EXPECT_EQ(rsp[26], 0x55);
    EXPECT_EQ(Bytes(rsp.begin() + 27, rsp.end()),
              (Bytes{0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 15, 0, 0xDD, 0xDD, 11, 0, 0x50, 0x6F, 0x9A, 0x09, 1, 0, 3, 0,
                     0, 0x2B, 0}));
    Send(Bytes{0x56}, 4, 12);
    ASSERT_EQ(ear_.Got().size(), 2u);
    EXPECT_EQ(ear_.Got()[1][25], 13);
    EXPECT_EQ(peer->Record().gasFrames.size(), 2u);
    // Its own query, 47 bytes with its transaction id.
    const Bytes q = peer->GasFrame(sim::air::kGasInitialRequest, 3, kDriver, 9, 1);
    ASSERT_EQ(q.size(), 47u);
    EXPECT_EQ(q[46], 9);
}

}  // namespace
