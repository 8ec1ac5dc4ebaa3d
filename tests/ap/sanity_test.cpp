// The access point's checks of the frames stations send it, on an access-point port: what they take from a
// request, the association/reassociation differences, and the lengths they refuse.
#include "Common/qzcmd_scan.h"
#include "Common/ap/apsanity.h"
#include "Common/ap/apwpa.h"
#include "Common/mlme/mlmeinfo.h"
#include "mlme/mlme_fixture.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"

namespace aptest {
namespace {

using Bytes = std::vector<UCHAR>;
const UCHAR kSta[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Element(UCHAR id, const Bytes& body)
{
    Bytes e{id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

class Sanity : public mlmetest::MlmeTest {
protected:
    void SetUp() override
    {
        MlmeTest::SetUp();
        CreateStationPort();
        StartMlme();
        // An access-point port as the OS makes it (operation mode 1; its creation builds its machines).
        port_ = CreatePort(1, 1);
        ASSERT_EQ(port_->PortType, ULONG{EXTAP});
        ASSERT_EQ(port_->OpMode, 2u);
        SetPhyMode(PHY_11BGN_MIXED);
    }

    // The port's PHY mode as the PHY-mode setting gives it (`given`: what the port takes of `mode`).
    void SetPhyMode(UCHAR mode, UCHAR given = 0)
    {
        EXPECT_EQ(MlmeInfoSetPhyMode(adapter_, port_, mode, TRUE), STATUS_SUCCESS);
        EXPECT_EQ(port_->WirelessMode, given != 0 ? given : mode);
    }

    // A request from kSta with these elements (reassociation: the current access point first).
    static Bytes Request(bool reassoc, const Bytes& elements)
    {
        Bytes f(24, 0);
        f[0] = static_cast<UCHAR>((reassoc ? 2 : 0) << 4);
        std::memcpy(&f[10], kSta, 6);
        f.insert(f.end(), {0x21, 0x04, 10, 0});
        if (reassoc) {
            f.insert(f.end(), {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01});
        }
        f.insert(f.end(), elements.begin(), elements.end());
        return f;
    }

    bool Check(bool reassoc, const Bytes& elements)
    {
        info_ = {};
        info_.P2pIe = p2p_;
        info_.WpsIe = wps_;
        const Bytes f = Request(reassoc, elements);
        // An exact-size copy: a read past the frame is an address error.
        std::vector<UCHAR> exact(f);
        return (reassoc ? ApSanityPeerReassocReqSanity(adapter_, port_, exact.data(), static_cast<ULONG>(exact.size()),
                                                       &info_)
                        : ApSanityPeerAssocReqSanity(adapter_, port_, exact.data(), static_cast<ULONG>(exact.size()),
                                                     &info_)) != FALSE;
    }

    Bytes Rates() const { return Bytes(info_.Rates, info_.Rates + info_.RateCount); }

    // The port's authentication algorithm as the OS sets it: a soft access point's port takes none, so
    // the OS chooses it while the port is a station and then makes the port the soft access point again.
    void UseAlgorithm(ULONG algorithm)
    {
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port_, NdisWdiGetOpModeValue(adapter_, 2)), STATUS_SUCCESS);
        WdiSetAuthenticationAlgorithm(adapter_, port_, algorithm);
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port_, NdisWdiGetOpModeValue(adapter_, 1)), STATUS_SUCCESS);
        ASSERT_EQ(port_->PortType, ULONG{EXTAP});
        ASSERT_EQ(port_->Mlme.AuthAlgorithm, algorithm);
    }

    MP_PORT* port_ = nullptr;
    AP_ASSOC_REQ_INFO info_ = {};
    UCHAR p2p_[AP_P2P_IE_BUFFER] = {};
    UCHAR wps_[AP_WPS_IE_BUFFER] = {};
};

const Bytes kSanitySsid = {'q', 'z', 'l'};
const Bytes kEight = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};

TEST_F(Sanity, RateElementsOfAssociationAndReassociation)
{
    struct Row {
        const char* what;
        bool reassoc;
        Bytes rates;
        bool passes;
        Bytes taken;
    };
    const Bytes thirteen(13, 0x0C);
    const Row rows[] = {
        {"empty, association: the eight defaults", false, {}, true, kEight},
        {"empty, reassociation: kept empty", true, {}, true, {}},
        {"thirteen, association: the eight defaults", false, thirteen, true, kEight},
        {"thirteen, reassociation: refused", true, thirteen, false, {}},
        {"two, association", false, {0x82, 0x84}, true, {0x82, 0x84}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Check(r.reassoc, Element(0, kSanitySsid) + Element(1, r.rates)), r.passes) << r.what;
        if (r.passes) {
            EXPECT_EQ(Rates(), r.taken) << r.what;
        }
    }
    // Extended rates are appended up to twelve in all.
    ASSERT_TRUE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + Element(50, Bytes(8, 0x30))));
    EXPECT_EQ(Rates().size(), 12u);
}

TEST_F(Sanity, SsidAndRatesAreRequiredAndAnSsidOf33Fails)
{
    for (bool reassoc : {false, true}) {
        EXPECT_FALSE(Check(reassoc, Element(0, Bytes(33, 'x')) + Element(1, kEight))) << reassoc;
        EXPECT_FALSE(Check(reassoc, Element(1, kEight))) << reassoc;
        EXPECT_FALSE(Check(reassoc, Element(0, kSanitySsid))) << reassoc;
        EXPECT_TRUE(Check(reassoc, Element(0, kSanitySsid) + Element(1, kEight))) << reassoc;
        EXPECT_EQ(Bytes(info_.Ssid, info_.Ssid + info_.SsidLen), kSanitySsid);
        EXPECT_EQ(info_.CapabilityInfo, 0x0421);
        EXPECT_EQ(info_.ListenInterval, 10);
        EXPECT_EQ(std::memcmp(info_.Addr2, kSta, 6), 0);
    }
    // Two SSID elements: an association request keeps the first, a reassociation request the last.
    const Bytes first = {'o', 'n', 'e'};
    const Bytes last = {'t', 'w', 'o', '2'};
    for (bool reassoc : {false, true}) {
        ASSERT_TRUE(Check(reassoc, Element(0, first) + Element(1, kEight) + Element(0, last))) << reassoc;
        EXPECT_EQ(Bytes(info_.Ssid, info_.Ssid + info_.SsidLen), reassoc ? last : first) << reassoc;
    }
    // The SSID element's length runs past the frame: the walk stops before it, nothing was seen.
    Bytes cut = Element(0, kSanitySsid) + Element(1, kEight);
    cut[1] = 40;
    EXPECT_FALSE(Check(false, cut));
}

TEST_F(Sanity, WiFiDirectElementsAreKeptWholeAndTheBufferIsNotOverrun)
{
    const Bytes p2pA = Element(221, {0x50, 0x6F, 0x9A, 0x09, 0x02, 0x02, 0x00, 0x21, 0x00});
    const Bytes p2pB = Element(221, {0x50, 0x6F, 0x9A, 0x09, 0x0D, 0x01, 0x00, 0x07});
    ASSERT_TRUE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + p2pA + p2pB));
    EXPECT_EQ(Bytes(p2p_, p2p_ + info_.P2pIeLen), p2pA + p2pB);
    // Ten elements of 257 bytes do not fit the 2048-byte buffer: the ones that do not fit are left out.
    Bytes many = Element(0, kSanitySsid) + Element(1, kEight);
    Bytes big = {0x50, 0x6F, 0x9A, 0x09};
    big.resize(255, 0x11);
    for (int i = 0; i < 10; ++i) {
        many = many + Element(221, big);
    }
    ASSERT_TRUE(Check(false, many));
    EXPECT_EQ(info_.P2pIeLen, 7u * 257u);  // 2048 bytes hold seven whole elements
}

TEST_F(Sanity, HtCapabilitiesOnlyOnAnHtPortAndOnlyWhole)
{
    const Bytes ht(26, 0x5A);
    ASSERT_TRUE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + Element(45, ht)));
    EXPECT_EQ(info_.HtPresent, 1);
    ASSERT_TRUE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + Element(45, Bytes(25, 0x5A))));
    EXPECT_EQ(info_.HtPresent, 0);
    // The HT-capable PHY modes are 5 ("PHY_11ABGN_MIXED") to 14 ("PHY_11BE"), in both requests. An
    // access-point port has no EHT (only port 0 of a third-generation chip has): the setting gives it
    // 13 ("PHY_11He") for 14.
    struct Row {
        UCHAR mode;
        bool ht;
        UCHAR given = 0;
    };
    const Row rows[] = {{PHY_11G, false}, {PHY_11ABGN_MIXED, true}, {PHY_11VHT5G_ONLY, true}, {PHY_11He, true},
                        {PHY_11BE, true, PHY_11He}};
    for (const Row& r : rows) {
        SetPhyMode(r.mode, r.given);
        for (bool reassoc : {false, true}) {
            ASSERT_TRUE(Check(reassoc, Element(0, kSanitySsid) + Element(1, kEight) + Element(45, ht)));
            EXPECT_EQ(info_.HtPresent, r.ht ? 1 : 0) << static_cast<int>(r.mode) << " " << reassoc;
        }
    }
}

TEST_F(Sanity, AWpa2PortRefusesAnRsnElementOfLength8)
{
    UseAlgorithm(7);
    const Bytes rsn8 = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0};
    EXPECT_FALSE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + Element(48, rsn8)));
    EXPECT_EQ(info_.RsnLen, 0);
    // An open port does not look at it.
    UseAlgorithm(1);
    EXPECT_TRUE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + Element(48, rsn8)));
    // The ports whose algorithm runs a key exchange (3 and above, but for the vendor shared-key code
    // 0x80000004) refuse a WPA or RSN element that is too short, before anything else is looked at;
    // the others take the request.
    const Bytes wpa8 = {0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50};
    const Bytes rsn5 = {1, 0, 0x00, 0x0F, 0xAC};  // just long enough to show its group cipher's OUI
    struct Row {
        ULONG algorithm;
        UCHAR id;
        Bytes body;
        bool passes;
    };
    const Row rows[] = {
        {2, 48, rsn8, true},         {3, 48, rsn8, false},         {3, 221, wpa8, false}, {4, 221, wpa8, false},
        {7, 221, wpa8, false},       {0x80000004u, 48, rsn8, true}, {0x80000001u, 48, rsn8, false},
        {7, 48, rsn5, false},
    };
    for (const Row& r : rows) {
        UseAlgorithm(r.algorithm);
        for (bool reassoc : {false, true}) {
            EXPECT_EQ(Check(reassoc, Element(0, kSanitySsid) + Element(1, kEight) + Element(r.id, r.body)), r.passes)
                << std::hex << r.algorithm << " element " << std::dec << static_cast<int>(r.id) << " " << reassoc;
        }
    }
    // An RSN element of 4 bytes holds no group cipher's OUI: the byte after it (here an element id 0xAC)
    // is not read as its last byte, and the element is not taken for one to check.
    UseAlgorithm(7);
    EXPECT_TRUE(Check(false, Element(0, kSanitySsid) + Element(1, kEight) + Element(48, {1, 0, 0x00, 0x0F}) +
                                 Element(0xAC, {})));
}

// The port's own WPA and RSN bodies, which the stations' elements are checked against and the beacons
// carry, for the algorithm and cipher the OS set: byte by byte.
TEST_F(Sanity, TheOwnSecurityElementsFollowTheAlgorithmAndCipher)
{
    const Bytes wpaTkip8021x = {0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x50, 0xF2, 0x02,
                                1,    0,    0x00, 0x50, 0xF2, 0x01, 0, 0};
    const Bytes rsnCcmpPsk = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    const Bytes wpaMixedPsk = {0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 2, 0, 0x00, 0x50,
                               0xF2, 0x02, 0x00, 0x50, 0xF2, 0x04, 1, 0, 0x00, 0x50, 0xF2, 0x02, 0, 0};
    const Bytes rsnMixedPsk = {1, 0, 0x00, 0x0F, 0xAC, 2, 2, 0, 0x00, 0x0F, 0xAC, 2, 0x00, 0x0F, 0xAC, 4,
                               1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    struct Row {
        ULONG algorithm, cipher;
        Bytes first, second;
    };
    const Row rows[] = {
        {3, 2, wpaTkip8021x, {}},
        {7, 4, rsnCcmpPsk, {}},
        {AP_AUTH_MIXED_PSK, AP_CIPHER_MIXED, wpaMixedPsk, rsnMixedPsk},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.algorithm);
        ApSetWpaRsnIE(adapter_, port_, r.algorithm, r.cipher);
        const AP_WPA_PORT_BLOCK& own = port_->ApWpa;
        EXPECT_EQ(Bytes(own.Ie[0], own.Ie[0] + own.IeLength[0]), r.first);
        EXPECT_EQ(Bytes(own.Ie[1], own.Ie[1] + own.IeLength[1]), r.second);
    }
    // An open port builds nothing: the bodies of before stay.
    ApSetWpaRsnIE(adapter_, port_, 1, 4);
    EXPECT_EQ(Bytes(port_->ApWpa.Ie[0], port_->ApWpa.Ie[0] + port_->ApWpa.IeLength[0]), wpaMixedPsk);
}

TEST_F(Sanity, DisassociationAndAuthenticationLengths)
{
    UCHAR addr[6];
    USHORT reason = 0;
    Bytes disassoc(26, 0);
    disassoc[0] = 0xA0;
    disassoc[24] = 8;
    EXPECT_TRUE(ApSanityPeerDisassocSanity(adapter_, disassoc.data(), 26, addr, &reason));
    EXPECT_EQ(reason, 8);
    EXPECT_FALSE(ApSanityPeerDisassocSanity(adapter_, disassoc.data(), 25, addr, &reason));
    disassoc[4] = 0x01;  // to a group address
    EXPECT_FALSE(ApSanityPeerDisassocSanity(adapter_, disassoc.data(), 26, addr, &reason));

    struct Row {
        unsigned alg, seq;
        size_t length;
        bool passes;
    };
    const Row rows[] = {
        {0, 1, 30, true},   {0, 2, 30, true},   {0, 3, 30, false},  {0, 1, 29, false}, {1, 1, 30, true},
        {1, 4, 30, true},   {1, 3, 160, true},  {1, 3, 159, false}, {1, 5, 30, false}, {3, 1, 30, false},
    };
    for (const Row& r : rows) {
        Bytes f(r.length, 0);
        f[0] = 0xB0;
        if (r.length >= 28) {
            f[24] = static_cast<UCHAR>(r.alg);
            f[26] = static_cast<UCHAR>(r.seq);
        }
        if (r.length >= 32) {
            f[30] = 16;
            f[31] = 128;
        }
        AP_AUTH_FRAME_INFO info;
        EXPECT_EQ(ApSanityPeerAuthSanity(adapter_, f.data(), static_cast<ULONG>(f.size()), &info) != FALSE, r.passes)
            << r.alg << "/" << r.seq << "/" << r.length;
    }
}

TEST_F(Sanity, AProbeRequestMustStartWithItsSsidAndGivesWholeCapabilitiesOnly)
{
    const Bytes ht(26, 0x11);
    const Bytes vht(12, 0x22);
    struct Row {
        const char* name;
        Bytes elements;
        UCHAR mode;       // the port's PHY mode
        bool passes;
        size_t ssid, htLen, vhtLen;
    };
    const Row rows[] = {
        {"SSID, HT, VHT", Element(0, {'a', 'b'}) + Element(45, ht) + Element(191, vht), PHY_11BGN_MIXED, true, 2, 26, 12},
        {"wildcard", Element(0, {}), PHY_11BGN_MIXED, true, 0, 0, 0},
        {"HT on a port without HT", Element(0, {'a'}) + Element(45, ht), PHY_11G, true, 1, 0, 0},
        {"short HT, long VHT", Element(0, {'a'}) + Element(45, Bytes(25, 1)) + Element(191, Bytes(13, 1)),
         PHY_11BGN_MIXED, true, 1, 0, 0},
        {"rates first", Element(1, {0x82}) + Element(0, {'a'}), PHY_11BGN_MIXED, false, 0, 0, 0},
        {"SSID of 33 bytes", Element(0, Bytes(33, 'x')), PHY_11BGN_MIXED, false, 0, 0, 0},
        {"SSID running past the frame", Bytes{0, 5, 'a'}, PHY_11BGN_MIXED, false, 0, 0, 0},
        {"no elements", Bytes{}, PHY_11BGN_MIXED, false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetPhyMode(r.mode);
        Bytes f(24, 0);
        f[0] = 0x40;
        std::memcpy(&f[10], kSta, 6);
        f = f + r.elements;
        AP_PROBE_REQ_INFO info;
        ASSERT_EQ(ApSanityPeerProbeReqSanity(adapter_, port_, f.data(), static_cast<ULONG>(f.size()), &info) != FALSE,
                  r.passes);
        if (r.passes) {
            EXPECT_EQ(std::memcmp(info.Addr2, kSta, 6), 0);
            EXPECT_EQ(info.SsidLen, r.ssid);
            EXPECT_EQ(info.HtCapLen, r.htLen);
            EXPECT_EQ(info.VhtCapLen, r.vhtLen);
        }
    }
}

TEST_F(Sanity, ABeaconWithoutDsParametersPassesOnlyAbove14)
{
    Bytes fixed(12, 0);
    fixed[8] = 100;   // beacon interval
    fixed[10] = 0x01; // ESS
    const Bytes base = fixed + Element(0, {'n'}) + Element(1, {0x82, 0x84});
    struct Row {
        const char* name;
        Bytes elements;
        UCHAR adapterChannel;
        bool passes;
        UCHAR channel;
    };
    const Row rows[] = {
        {"channel 36, no DS", base, 36, true, 36},
        {"channel 6, no DS", base, 6, false, 0},
        {"channel 14, no DS: still 2.4 GHz", base, 14, false, 0},
        {"channel 6, DS 6", base + Element(3, {6}), 6, true, 6},
        {"DS of 2 bytes", base + Element(3, {6, 6}), 6, false, 0},
        {"13 rates", fixed + Element(0, {'n'}) + Element(1, Bytes(13, 0x82)) + Element(3, {6}), 6, false, 0},
        {"no SSID", fixed + Element(1, {0x82}) + Element(3, {6}), 6, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QzCmdChPrivilegeRecordGrant(adapter_, 0, r.adapterChannel, r.adapterChannel > 14 ? BAND_5G : BAND_24G);
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memcpy(&f[10], kSta, 6);
        f = f + r.elements;
        AP_BEACON_INFO info;
        ASSERT_EQ(ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(adapter_, port_, f.data(), static_cast<ULONG>(f.size()),
                                                              &info) != FALSE,
                  r.passes);
        if (r.passes) {
            EXPECT_EQ(info.Channel, r.channel);
            EXPECT_EQ(info.BeaconInterval, 100);
            EXPECT_EQ(info.BssType, 1);
        }
    }
}

}  // namespace
}  // namespace aptest
