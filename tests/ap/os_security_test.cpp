// The soft access point runs the security the OS sets for it (its authentication algorithm, unicast and
// multicast ciphers): the beacons carry the WPA element for WPA-PSK with TKIP, the RSN element of the
// mixed WPA and RSN mode with TKIP and CCMP (its probe responses both elements), the RSN element for
// WPA2-PSK with CCMP; a station offering the advertised security is handed to the OS, one offering the
// other family is refused with a disassociation of reason 18 (its group cipher does not match).
#include "ap/ap_fixture.h"

#include "Common/ap/apmgntpkt.h"
#include "Common/p2p/p2p.h"

namespace aptest {
namespace {

class OsSecurity : public ApTest {
protected:
    // The OS's security settings of the soft access point.
    void SetSecurity(ULONG algorithm, ULONG cipher)
    {
        PMP_ADAPTER a = Adapter();
        WdiSetAuthenticationAlgorithm(a, port_, algorithm);
        WdiSettUnicastCipherAlgorithm(a, port_, cipher);
        WdiSetMulticastCipherAlgorithm(a, port_, 1, &cipher);
    }

    // The security elements (48, and 221 of the WPA OUI and type) of a frame's elements.
    static std::vector<std::pair<uint8_t, Bytes>> Security(const Bytes& frame, size_t from)
    {
        std::vector<std::pair<uint8_t, Bytes>> out;
        for (const auto& e : Elements(frame, from)) {
            const bool wpa = e.first == 221 && e.second.size() >= 4 && e.second[0] == 0x00 && e.second[1] == 0x50 &&
                             e.second[2] == 0xF2 && e.second[3] == 0x01;
            if (e.first == 48 || wpa) {
                out.push_back(e);
            }
        }
        return out;
    }

    // The beacon of the port's network as it is built now.
    Bytes Beacon()
    {
        MgntPktSendBeacon(port_, TRUE);
        const P2P_GO_TEMPLATE& t = Adapter()->P2pBlock->BeaconTemplate;
        return Bytes(t.Frame, t.Frame + t.Length);
    }

    // The probe response to a wildcard probe request of the station.
    Bytes ProbeResponse(const uint8_t* sta)
    {
        Bytes req(24, 0);
        req[0] = 0x40;
        std::memset(&req[4], 0xFF, 6);
        std::memcpy(&req[10], sta, 6);
        std::memset(&req[16], 0xFF, 6);
        const Bytes rest = Cat({Element(0, {}), Element(1, {0x82, 0x84, 0x8B, 0x96})});
        req.insert(req.end(), rest.begin(), rest.end());
        Receive(req);
        const std::vector<Bytes> sent = SentTo(sta);
        return sent.size() == 1 ? sent[0] : Bytes();
    }
};

Bytes Suite(std::initializer_list<uint8_t> oui, uint8_t type)
{
    Bytes s(oui);
    s.push_back(type);
    return s;
}
Bytes WpaSuite(uint8_t type) { return Suite({0x00, 0x50, 0xF2}, type); }
Bytes RsnSuite(uint8_t type) { return Suite({0x00, 0x0F, 0xAC}, type); }

TEST_P(OsSecurity, TheFramesAndTheChecksOfTheStationsFollowTheSecurityTheOsSet)
{
    // WPA: OUI and type 1, version 1, group, pairwise count and suites, AKM count and suite, 2 zero bytes.
    const Bytes wpaTkipPsk = Cat({{0x00, 0x50, 0xF2, 0x01}, Le16(1), WpaSuite(2), Le16(1), WpaSuite(2), Le16(1),
                                  WpaSuite(2), {0, 0}});
    const Bytes wpaMixedPsk = Cat({{0x00, 0x50, 0xF2, 0x01}, Le16(1), WpaSuite(2), Le16(2), WpaSuite(2), WpaSuite(4),
                                   Le16(1), WpaSuite(2), {0, 0}});
    const Bytes rsnMixedPsk =
        Cat({Le16(1), RsnSuite(2), Le16(2), RsnSuite(2), RsnSuite(4), Le16(1), RsnSuite(2), {0, 0}});
    const Bytes rsnCcmpPsk = Cat({Le16(1), RsnSuite(4), Le16(1), RsnSuite(4), Le16(1), RsnSuite(2), {0, 0}});
    // What a station offers: one pairwise suite.
    const Bytes staWpaTkip = wpaTkipPsk;
    const Bytes staRsnCcmp = rsnCcmpPsk;
    struct Row {
        const char* name;
        ULONG algorithm;
        ULONG cipher;
        std::vector<std::pair<uint8_t, Bytes>> beacon;
        std::vector<std::pair<uint8_t, Bytes>> probeResponse;
        Bytes admitted;  // an element of a station the port hands to the OS
        Bytes refused;   // an element of a station the port refuses
    };
    const Row rows[] = {
        {"WPA-PSK, TKIP", 4, 2, {{221, wpaTkipPsk}}, {{221, wpaTkipPsk}}, Element(221, staWpaTkip),
         Element(48, staRsnCcmp)},
        {"WPA and RSN with PSK, TKIP and CCMP", 0x80000001u, 0x80000000u, {{48, rsnMixedPsk}},
         {{221, wpaMixedPsk}, {48, rsnMixedPsk}},
         Element(48, Cat({Le16(1), RsnSuite(2), Le16(1), RsnSuite(4), Le16(1), RsnSuite(2), {0, 0}})),
         Element(48, staRsnCcmp)},
        {"WPA2-PSK, CCMP", 7, 4, {{48, rsnCcmpPsk}}, {{48, rsnCcmpPsk}}, Element(48, staRsnCcmp),
         Element(221, staWpaTkip)},
    };
    OsAnswers();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetSecurity(r.algorithm, r.cipher);
        EXPECT_EQ(Security(Beacon(), 36), r.beacon);
        EXPECT_EQ(Security(ProbeResponse(kSta2), 36), r.probeResponse);
        PMAC_TABLE_ENTRY e = Authenticate(kSta1);
        ASSERT_NE(e, nullptr);
        Receive(AssocFrame(kSta1, r.admitted));
        EXPECT_EQ(e->Ap.WaitingForOs, 1) << "the station offering the advertised security was not handed to the OS";
        EXPECT_TRUE(SentTo(kSta1).empty());
        ASSERT_NE(Authenticate(kSta2), nullptr);
        Receive(AssocFrame(kSta2, r.refused));
        const std::vector<Bytes> sent = SentTo(kSta2);
        ASSERT_EQ(sent.size(), 1u) << "the station offering another security was not refused";
        EXPECT_EQ(sent[0][0], kDisassoc << 4);
        EXPECT_EQ(U16(sent[0], 24), 18u);
        EXPECT_EQ(Entry(kSta2), nullptr);
        Receive(FromStation(kDeauth, kSta1, Le16(3)), e->WlanIdx);
        (void)TakeAir();
        ASSERT_EQ(Entry(kSta1), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, OsSecurity, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
