// The access point's beacon and probe response: the DTIM countdown, the channel-14 CCK-only case, the
// security elements by authentication algorithm, and the beacon held back while a scan runs.
#include <cstring>
#include <map>

#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apwpa.h"
#include "Common/mlme/mlmemem.h"
#include "platform/wdi/wdiconnect.h"
#include "go_fixture.h"

namespace {

using gotest::GoTest;
using Bytes = std::vector<uint8_t>;

std::multimap<int, Bytes> ElementsByIdOf(const Bytes& frame)
{
    std::multimap<int, Bytes> out;
    for (size_t at = 36; at + 2 <= frame.size() && at + 2 + frame[at + 1] <= frame.size(); at += 2 + frame[at + 1]) {
        out.emplace(frame[at], Bytes(frame.begin() + static_cast<long>(at) + 2,
                                     frame.begin() + static_cast<long>(at) + 2 + frame[at + 1]));
    }
    return out;
}

class ApBeacon : public GoTest {
protected:
    void SetUp() override
    {
        GoTest::SetUp();
        // The configuration read of the adapter's start ("Ch14BOnly" 1 by default), which the port the
        // OS creates copies; the access-point mode gives it its operation state and its own address
        // as BSSID.
        ReadRegistry({});
        ap_ = Port(3, EXTAP);
        ASSERT_EQ(ap_->OpMode, 2u);
        ASSERT_EQ(ap_->Cfg.Ch14BOnly, 1);
        ASSERT_EQ(Bytes(ap_->Bssid, ap_->Bssid + 6), Bytes(ap_->MacAddress, ap_->MacAddress + 6));
        PORT_SSID_RECORD ssid{};  // the OS gives the access point its SSID
        ssid.SsidLength = 4;
        std::memcpy(ssid.Ssid, "qzap", 4);
        WdiSetDesiredSsidList(A(), ap_, &ssid);
        // The beacon period, DTIM period and channel an access point's start would give (the OS's
        // start-AP task starts group-owner ports only): written.
        ap_->BeaconInterval = 100;
        ap_->DtimPeriod = 3;
        ap_->Channel = {BAND_24G, 6, 6, 0};
        // The OS's 11b/g/n PHY mode: the four CCK rates and four OFDM ones supported, the other four OFDM
        // rates extended.
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), ap_, PHY_11BGN_MIXED, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(Bytes(ap_->Mlme.Conn.SupRate, ap_->Mlme.Conn.SupRate + ap_->Mlme.Conn.SupRateLen),
                  (Bytes{0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C}));
        ASSERT_EQ(Bytes(ap_->Mlme.Conn.ExtRate, ap_->Mlme.Conn.ExtRate + ap_->Mlme.Conn.ExtRateLen),
                  (Bytes{0x0C, 0x18, 0x30, 0x60}));
        ASSERT_EQ(ap_->WirelessMode, 9u);
        ASSERT_EQ(ap_->Cfg.WirelessModeCopy[0], 9u);
    }
    Bytes Beacon()
    {
        std::vector<UCHAR> buffer(MLME_BUFFER_SIZE, 0);
        ULONG length = 0;
        MgntPktConstructBeaconFrame(ap_, buffer.data(), &length);
        buffer.resize(length);
        return buffer;
    }
    Bytes ProbeResponse()
    {
        std::vector<UCHAR> buffer(MLME_BUFFER_SIZE, 0);
        ULONG length = 0;
        const p2ptest::Address peer = p2ptest::Addr(0x52);
        MgntPktConstructAPProbRspFrame(A(), ap_, nullptr, peer.data(), nullptr, nullptr, buffer.data(), &length, 0,
                                       nullptr, 0, nullptr);
        buffer.resize(length);
        return buffer;
    }
    MP_PORT* ap_ = nullptr;
};

TEST_F(ApBeacon, TheDtimCountRunsDownFromThePeriod)
{
    ASSERT_EQ(ap_->Go.DtimCount, 0) << "no beacon built yet";
    const UCHAR expected[] = {2, 1, 0, 2};
    for (UCHAR count : expected) {
        const Bytes b = Beacon();
        const auto elements = ElementsByIdOf(b);
        const auto tim = elements.find(5);
        ASSERT_NE(tim, elements.end());
        ASSERT_GE(tim->second.size(), 2u);
        EXPECT_EQ(tim->second[0], count);
        EXPECT_EQ(tim->second[1], 3);
        EXPECT_EQ(ap_->Go.DtimCount, count);
    }
    // The frame is also the adapter's beacon template.
    const Bytes b = Beacon();
    EXPECT_EQ(Block()->BeaconTemplate.Length, b.size());
    EXPECT_EQ(Bytes(Block()->BeaconTemplate.Frame, Block()->BeaconTemplate.Frame + b.size()), b);
}

// On channel 14 with "Ch14BOnly": four rates, no extended rates, and no TIM, ERP or HT elements (on
// channel 6: eight supported rates and the extended ones).
TEST_F(ApBeacon, Channel14IsCckOnly)
{
    for (UCHAR channel : {6, 14}) {
        ap_->Channel.PrimaryChannel = channel;  // no start of an access-point port gives it a channel
        const auto e = ElementsByIdOf(Beacon());
        const bool cck = channel == 14;
        EXPECT_EQ(e.find(1)->second.size(), cck ? 4u : 8u) << static_cast<int>(channel);
        EXPECT_EQ(e.count(50), cck ? 0u : 1u) << static_cast<int>(channel);
        EXPECT_EQ(e.count(5), cck ? 0u : 1u) << static_cast<int>(channel);
        EXPECT_EQ(e.count(42), cck ? 0u : 1u) << static_cast<int>(channel);
        EXPECT_EQ(e.count(45), cck ? 0u : 1u) << static_cast<int>(channel);
    }
}

// Authentication 6 gives element 48 in both frames; 0x80000001 one element 48 in the beacon (the second
// body) and elements 221 then 48 in the probe response. The port's two bodies are those its own
// element builder gives for 0x80000001 (WPA first, RSN second).
TEST_F(ApBeacon, TheSecurityElementsByAlgorithm)
{
    ApSetWpaRsnIE(A(), ap_, 0x80000001u, 0x80000000u);
    const Bytes first(ap_->ApWpa.Ie[0], ap_->ApWpa.Ie[0] + ap_->ApWpa.IeLength[0]);
    ASSERT_FALSE(first.empty());
    ASSERT_NE(ap_->ApWpa.IeLength[1], 0);
    struct Case {
        ULONG auth;
        std::vector<int> beacon, probe;
    };
    const Case cases[] = {{6, {48}, {48}}, {0x80000001u, {48}, {221, 48}}, {1, {}, {}}, {4, {221}, {221}}};
    for (const Case& c : cases) {
        ap_->Cfg.AuthAlgorithm = c.auth;  // no writer: the OS's authentication setter leaves access-point ports
        auto ids = [&first](const Bytes& frame) {
            std::vector<int> out;
            for (const auto& [id, body] : ElementsByIdOf(frame)) {
                if (id == 48 || (id == 221 && body == first)) {
                    out.push_back(id);
                }
            }
            return out;
        };
        std::vector<int> probe;
        const Bytes p = ProbeResponse();
        for (size_t at = 36; at + 2 <= p.size(); at += 2 + p[at + 1]) {
            if (p[at] == 48 ||
                (p[at] == 221 && Bytes(p.begin() + static_cast<long>(at + 2),
                                       p.begin() + static_cast<long>(at + 2 + p[at + 1])) == first)) {
                probe.push_back(p[at]);
            }
        }
        EXPECT_EQ(ids(Beacon()), c.beacon) << c.auth;
        EXPECT_EQ(probe, c.probe) << c.auth;
    }
}

// The access point's SSID is never hidden (nothing in the system hides it; a group owner hides its SSID
// through its BSS information): the SSID element of both frames carries it.
TEST_F(ApBeacon, TheSsidIsInTheBeaconAndTheProbeResponse)
{
    EXPECT_EQ(ElementsByIdOf(ProbeResponse()).find(0)->second, (Bytes{'q', 'z', 'a', 'p'}));
    EXPECT_EQ(ElementsByIdOf(Beacon()).find(0)->second, (Bytes{'q', 'z', 'a', 'p'}));
}

// The beacon goes to every station from the access point's own address, which is its BSSID, and its
// DS parameter set names the channel it is on.
TEST_F(ApBeacon, TheBeaconIsBroadcastFromTheAccessPointWithItsChannel)
{
    const Bytes b = Beacon();
    ASSERT_GE(b.size(), 36u);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 10), Bytes(6, 0xFF));
    const Bytes own(ap_->MacAddress, ap_->MacAddress + 6);
    EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 16), Bytes(own.begin(), own.end()));
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 22), Bytes(own.begin(), own.end()));
    const std::multimap<int, Bytes> elements = ElementsByIdOf(b);
    const auto ds = elements.find(3);
    ASSERT_NE(ds, elements.end());
    EXPECT_EQ(ds->second, Bytes{6});
}

// A group owner the OS starts while a scan runs: the start's beacon waits, and a forced one is built.
TEST_F(ApBeacon, ABeaconAskedForDuringAScanWaitsUnlessForced)
{
    AdapterSetFlag(A(), 0x4000, "test");
    ASSERT_EQ(Block()->BeaconTemplate.Length, 0u) << "no beacon built yet";
    StartGroupOwner(go_, "DIRECT-qz", 6);
    EXPECT_EQ(go_->Go.BeaconStarted, 1);
    EXPECT_EQ(Block()->BeaconTemplate.Length, 0u);
    MgntPktSendBeacon(go_, FALSE);
    EXPECT_EQ(Block()->BeaconTemplate.Length, 0u);
    MgntPktSendBeacon(go_, TRUE);
    EXPECT_GT(Block()->BeaconTemplate.Length, 36u);
}

}  // namespace
