// The simulated Wi-Fi Direct device: declared in a world file, it answers a searching device's P2P
// probe request on its listen channel (and nothing else), sends its own search and public action
// frames on schedule, keeps the action frames for it, and tshark reads its frames without fault.
#include "air_support.h"

namespace {

using airtest::B;
using airtest::M;
using sim::air::Bytes;
using sim::air::Channel;

// The schedule test counts on these times: actions at 30 and 40 ms, searches at 50, 150 and 250
// ms. The second action gives no token, and that test expects 1 for it, so a new default token
// shows up there.
const char* const kP2pDeviceWorld = R"(
name = "p2p"
[[p2p_device]]
name = "peer-tv"
address = "02:99:88:77:66:01"
listen_channel = 6
search_interval_ms = 100
search_start_ms = 50

[[p2p_device.action]]
at_ms = 30
frame = "go_negotiation_request"
token = 7
to = "02:00:00:00:00:02"

[[p2p_device.action]]
at_ms = 40
frame = "provision_discovery_response"
to = "02:00:00:00:00:02"
)";

// Serves both as the sender handed to Transmit and as the listener that collects what comes back
// on one channel. Got returns a copy made under the lock, so a test can index it while later
// frames are still being added.
struct ChannelEar : sim::air::Party {
    explicit ChannelEar(Channel c) : channel(c) {}
    bool Hears(Channel c, int64_t) const override { return c == channel; }
    void Receive(const Bytes& frame, const sim::air::Reception& rx) override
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
    Channel channel;
    std::mutex m;
    std::vector<Bytes> got;
};

// A searching device's probe request: SSID, rates, then the elements given.
Bytes ProbeRequest(const Bytes& ssid, const Bytes& elements, const sim::air::Mac& to = sim::air::kBroadcast)
{
    // The BSSID stays broadcast even when `to` names one device. The header takes 24 bytes, so the
    // SSID element starts at 24 and its text at 26.
    Bytes f = sim::air::MgmtHeader(sim::air::kFcProbeReq, to, M("02:00:00:00:00:02"), sim::air::kBroadcast, 1);
    sim::air::PutElement(f, 0, ssid);
    // Rates are in units of 500 kb/s with 0x80 marking a basic rate: 0x8C is 12 units, 6 Mb/s,
    // basic. The list holds 6, 9, 12 and 18 Mb/s, with no 802.11b rate.
    sim::air::PutElement(f, 1, {0x8C, 0x12, 0x98, 0x24});
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}
// Vendor element of 9 bytes: OUI and type (4), then one attribute with id 2, a little-endian
// length of 2 and two capability bytes. The length byte has to follow when attributes are added.
const Bytes kP2pElement{221, 9, 0x50, 0x6F, 0x9A, 0x09, 2, 2, 0, 0x25, 0};

class P2pPeer : public airtest::ManualClock {
protected:
    void SetUp() override
    {
        ManualClock::SetUp();
        std::string error;
        world_ = sim::air::World::FromText(kP2pDeviceWorld, &error);
        ASSERT_TRUE(world_) << error;
        peer_ = world_->FindP2pDevice(M("02:99:88:77:66:01"));
        ASSERT_NE(peer_, nullptr);
        world_->Air().Join(&ear_);
    }
    void TearDown() override
    {
        // The ear has to leave while the world, and the air it joined, still exist.
        world_->Air().Leave(&ear_);
        world_.reset();
        ManualClock::TearDown();
    }
    std::unique_ptr<sim::air::World> world_;
    sim::air::P2pDevice* peer_ = nullptr;
    ChannelEar ear_{Channel{sim::air::Band::B2G4, 6}};
};

TEST_F(P2pPeer, AnswersAP2pProbeRequestWithItsDeviceInfo)
{
    const int64_t now = kshim::host::ClockNow();
    // The clock is never advanced here, so the answer has to arrive within this call. The single
    // frame expected below also shows that the ear does not receive its own request.
    world_->Air().Transmit(&ear_, Channel{sim::air::Band::B2G4, 6}, now, ProbeRequest(B("DIRECT-"), kP2pElement));
    const std::vector<Bytes> got = ear_.Got();
    ASSERT_EQ(got.size(), 1u);
    const Bytes& f = got[0];
    // 24 bytes of header, then timestamp (8), beacon interval (2) and capability (2, at offset
    // 34). The elements therefore start at 36.
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(f[0], 0x50);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), (Bytes{0x02, 0, 0, 0, 0, 0x02}));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), (Bytes{0x02, 0x99, 0x88, 0x77, 0x66, 0x01}));
    EXPECT_EQ(f[34] & 0x01, 0);  // ESS clear
    auto ds = sim::air::FindElement(f.data() + 36, f.size() - 36, 3);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->body[0], 6);
    // The P2P element: Capability (invitation bit 5) then Device Info with the address and the name.
    sim::air::ElementReader reader(f.data() + 36, f.size() - 36);
    sim::air::Element e;
    Bytes p2p;
    while (reader.Next(&e)) {
        // Other vendor elements share id 221, so the type byte after the OUI picks out the P2P
        // one. Those four bytes are dropped, which puts the first attribute's id at p2p[0].
        if (e.id == 221 && e.length >= 4 && e.body[3] == 0x09) {
            p2p.assign(e.body + 4, e.body + e.length);
        }
    }
    ASSERT_GE(p2p.size(), 6u);
    EXPECT_EQ(p2p[0], 2);
    EXPECT_EQ(p2p[3] & 0x20, 0x20);
    // The first attribute takes 3 bytes of id and length and 2 of body, so the next id is at 5.
    // The name closes that attribute, which is why it is compared from the end.
    EXPECT_EQ(p2p[5], 13);
    const Bytes name = B("peer-tv");
    EXPECT_EQ(Bytes(p2p.end() - static_cast<long>(name.size()), p2p.end()), name);
    EXPECT_EQ(peer_->Record().probeResponses, 1u);
}

TEST_F(P2pPeer, IgnoresRequestsThatAreNotForAP2pDevice)
{
    const int64_t now = kshim::host::ClockNow();
    const Channel six{sim::air::Band::B2G4, 6};
    world_->Air().Transmit(&ear_, six, now, ProbeRequest({}, kP2pElement));               // wildcard SSID
    world_->Air().Transmit(&ear_, six, now, ProbeRequest(B("DIRECT-"), {}));               // no P2P element
    world_->Air().Transmit(&ear_, six, now, ProbeRequest(B("HomeNet"), kP2pElement));      // another SSID
    world_->Air().Transmit(&ear_, six, now, ProbeRequest(B("DIRECT-"), kP2pElement, M("02:00:00:00:00:77")));
    ChannelEar other{Channel{sim::air::Band::B2G4, 1}};
    world_->Air().Join(&other);
    world_->Air().Transmit(&other, other.channel, now, ProbeRequest(B("DIRECT-"), kP2pElement));  // not its channel
    // `other` lives on this stack frame, so it must leave the air before the test returns.
    world_->Air().Leave(&other);
    EXPECT_TRUE(ear_.Got().empty());
    // Five requests went out and three are counted, none of them answered: the two counters are
    // independent. An answer on channel 1 would not reach ear_, so the zero below covers that
    // case.
    EXPECT_EQ(peer_->Record().probeRequests, 3u);
    EXPECT_EQ(peer_->Record().probeResponses, 0u);
}

// Its search starts at 50 ms every 100 ms; its two actions leave at 30 and 40 ms with their subtype,
// token and sequence numbers 1 and 2.
TEST_F(P2pPeer, SendsItsScheduledFramesOnItsListenChannel)
{
    const int64_t epoch = world_->Epoch();
    // Listen takes a span of world time, so the clock need not move. 260 ms takes in both actions
    // and the searches at 50, 150 and 250 ms, five frames, and stops well before the one at 350.
    world_->Air().Listen(&ear_, ear_.channel, epoch, epoch + 260 * sim::air::kUnitsPerMs);
    const std::vector<Bytes> got = ear_.Got();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0][0], 0xD0);
    // After the 24-byte header come category, action, OUI and OUI type, so the subtype is at 30
    // and the token at 31.
    EXPECT_EQ(got[0][30], 0);
    EXPECT_EQ(got[0][31], 7);
    // The low four bits of the sequence control field are the fragment number, hence the shift.
    EXPECT_EQ(sim::air::Le16(got[0].data() + 22) >> 4, 1);
    EXPECT_EQ(got[1][30], 8);
    EXPECT_EQ(got[1][31], 1);
    EXPECT_EQ(sim::air::Le16(got[1].data() + 22) >> 4, 2);
    for (size_t i = 2; i < got.size(); ++i) {
        EXPECT_EQ(got[i][0], 0x40);
        EXPECT_EQ(Bytes(got[i].begin() + 26, got[i].begin() + 33), B("DIRECT-"));
    }
    // Nothing on another channel.
    ChannelEar other{Channel{sim::air::Band::B2G4, 11}};
    world_->Air().Join(&other);
    world_->Air().Listen(&other, other.channel, epoch, epoch + 260 * sim::air::kUnitsPerMs);
    world_->Air().Leave(&other);
    EXPECT_TRUE(other.Got().empty());
}

TEST_F(P2pPeer, KeepsThePublicActionFramesForIt)
{
    const int64_t now = kshim::host::ClockNow();
    Bytes f = sim::air::MgmtHeader(sim::air::kFcAction, M("02:99:88:77:66:01"), M("02:00:00:00:00:02"),
                                   M("02:99:88:77:66:01"), 3);
    f.insert(f.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, 1, 7});
    world_->Air().Transmit(&ear_, ear_.channel, now, f);
    // The whole frame is 32 bytes; cutting it to 30 removes exactly the subtype and the token. The
    // cut frame must be neither counted nor kept.
    Bytes cut(f.begin(), f.begin() + 30);
    world_->Air().Transmit(&ear_, ear_.channel, now, cut);
    EXPECT_EQ(peer_->Record().actionFrames, 1u);
    ASSERT_EQ(peer_->Record().received.size(), 1u);
    EXPECT_EQ(peer_->Record().received[0], f);
}

// A device that answers requests: a GO negotiation request for it gets the response with its token;
// a response, or a request for another device, gets nothing.
TEST_F(P2pPeer, AnswersARequestForItWithTheMatchingResponse)
{
    sim::air::P2pDeviceConfig c;
    c.name = "answering";
    // No listen channel is set, yet the requests below go out on channel 6, so this test depends
    // on the default being 6.
    c.address = M("02:99:88:77:66:02");
    c.answerRequests = true;
    std::string error;
    sim::air::P2pDevice* answering = world_->AddP2pDevice(c, &error);
    ASSERT_NE(answering, nullptr) << error;
    auto action = [&](const sim::air::Mac& to, uint8_t subtype, uint8_t token) {
        Bytes f = sim::air::MgmtHeader(sim::air::kFcAction, to, M("02:00:00:00:00:02"), to, 3);
        f.insert(f.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, subtype, token});
        world_->Air().Transmit(&ear_, ear_.channel, kshim::host::ClockNow(), f);
    };
    action(c.address, 0, 0x31);
    action(c.address, 1, 0x32);
    action(M("02:99:88:77:66:77"), 7, 0x33);
    const std::vector<Bytes> got = ear_.Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sim::air::MacAt(got[0].data() + 4), M("02:00:00:00:00:02"));
    EXPECT_EQ(sim::air::MacAt(got[0].data() + 10), c.address);
    EXPECT_EQ(got[0][30], 1);
    EXPECT_EQ(got[0][31], 0x31);
    // The request and the response addressed to it both count, though only the request is
    // answered. The frame for the other address does not count.
    EXPECT_EQ(answering->Record().actionFrames, 2u);
}

TEST_F(P2pPeer, TheWorldFileRefusesAnUnusableDevice)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each reason is a fragment looked up in the parser's message, so rewording a message means
    // changing it here too. Address 01:... is refused because the lowest bit of its first byte
    // marks a group address.
    const Case cases[] = {
        {"[[p2p_device]]\naddress = \"02:99:88:77:66:01\"\nlisten_channel = 3\n", "social channel"},
        {"[[p2p_device]]\naddress = \"01:99:88:77:66:01\"\n", "individual address"},
        {"[[p2p_device]]\nname = \"\"\naddress = \"02:99:88:77:66:01\"\n", "1 to 32 bytes"},
        {"[[p2p_device]]\naddress = \"02:99:88:77:66:01\"\ncolour = 1\n", "unknown key"},
        {"[[p2p_device]]\naddress = \"02:99:88:77:66:01\"\n[[p2p_device.action]]\nat_ms = 1\nframe = \"beacon\"\n"
         "to = \"02:00:00:00:00:02\"\n",
         "none of"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so an earlier message cannot satisfy a later check.
        std::string error;
        EXPECT_FALSE(sim::air::ParseWorld(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A device joining the running world needs an address of its own.
    std::string error;
    EXPECT_EQ(world_->AddP2pDevice(peer_->Config(), &error), nullptr);
    EXPECT_NE(error.find("on the air already"), std::string::npos) << error;
}

TEST_F(P2pPeer, TsharkReadsItsFramesWithoutFault)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    std::vector<sim::air::PcapRecord> records;
    const Channel six{sim::air::Band::B2G4, 6};
    // The frames are built directly and never go on the air, so neither the clock nor the ear
    // plays a part.
    records.push_back({0, peer_->ProbeResponseTo(M("02:00:00:00:00:02")), six, std::nullopt});
    records.push_back({10, peer_->ProbeRequest(), six, std::nullopt});
    records.push_back({20, peer_->ActionFrame(peer_->Config().actions[0], 1), six, std::nullopt});
    const Bytes file = sim::air::EncodePcap(records);
    const std::string path = ::testing::TempDir() + "p2p_peer.pcap";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        // Closing flushes the buffered bytes, which must be on disk before tshark opens the file.
        std::fclose(out);
    }
    // occurrence=f keeps only the first value of a repeated field, since a frame may hold several
    // P2P attributes. Each line then splits into four fields.
    const auto lines = qzl_test::Tshark("-r " + path +
                                        " -T fields -E occurrence=f -e wlan.fc.type_subtype -e wifi_p2p.type"
                                        " -e wifi_p2p.public_action.subtype -e _ws.malformed");
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // file behind.
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), 3u);
    // Type and subtype in one number: management is type 0, so 5 is a probe response, 4 a probe
    // request and 0xd an action frame, in the order recorded above.
    const char* subtypes[] = {"0x0005", "0x0004", "0x000d"};
    for (size_t i = 0; i < 3; ++i) {
        const auto fields = qzl_test::TsharkFields(lines[i]);
        ASSERT_EQ(fields.size(), 4u) << lines[i];
        EXPECT_EQ(fields[0], subtypes[i]);
        EXPECT_EQ(fields[3], "") << "malformed frame " << i;
    }
    // Subtype 0 is the GO negotiation request, the first action in the world text.
    EXPECT_EQ(qzl_test::TsharkFields(lines[2])[2], "0");
}

}  // namespace
