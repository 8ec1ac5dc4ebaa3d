// The access point's association: the response built field by field, the entry's record of what the
// station can do, the OS's share on an access-point port, the refusals with their statuses, the HE
// agreement kept in the station's entry, disassociations and class-3 frames.
#include "ap/ap_fixture.h"

#include "Common/ap/apwpa.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/rlm.h"

namespace aptest {
namespace {

class Assoc : public ApTest {
protected:
    // The one response sent to the station.
    Bytes OneResponse(const uint8_t* sta, uint8_t subtype = kAssocRsp)
    {
        std::vector<Bytes> sent = SentTo(sta);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) {
            return Bytes(30, 0xEE);
        }
        EXPECT_EQ(sent[0][0], subtype << 4);
        EXPECT_EQ(std::memcmp(&sent[0][16], port_->MacAddress, 6), 0);
        return sent[0];
    }
};

// The HT Capabilities body of a station: 20/40 MHz, short GI 20 and 40, MCS 0-15.
Bytes StationHt()
{
    Bytes ht(26, 0);
    ht[0] = 0x62;
    ht[3] = 0xFF;
    ht[4] = 0xFF;
    return ht;
}

TEST_P(Assoc, AnAuthenticatedStationIsAdmittedWithItsRatesAndHt)
{
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    const uint8_t wmm[] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};
    Receive(AssocFrame(kSta1, Cat({Element(45, StationHt()), Element(221, Bytes(wmm, wmm + 7))})));
    const Bytes r = OneResponse(kSta1);
    EXPECT_EQ(U16(r, 24), 0x0421u);        // the station's capability, as the entry keeps it
    EXPECT_EQ(U16(r, 26), 0u);             // success
    EXPECT_EQ(U16(r, 28), e->WlanIdx);     // the association id is the WLAN index
    // The rate sets of the port's PHY mode 9 (11b/g/n): 1, 2, 5.5, 11 (basic), 9, 18, 36, 54 Mb/s, then
    // 6, 12, 24, 48 as extended rates.
    EXPECT_EQ(FindElement(r, 30, 1), (Bytes{0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C}));
    EXPECT_EQ(FindElement(r, 30, 50), (Bytes{0x0C, 0x18, 0x30, 0x60}));
    const auto htCap = FindElement(r, 30, 45);
    ASSERT_TRUE(htCap.has_value());
    EXPECT_EQ(htCap->size(), 26u);
    const auto htOp = FindElement(r, 30, 61);
    ASSERT_TRUE(htOp.has_value());
    EXPECT_EQ((*htOp)[0], 1);               // the port's channel
    // The 9-byte vendor element of 02:3F:A7, then, last, the WMM Parameter element: the PHY mode's
    // settings give the access point its WMM parameters and the station uses WMM.
    const auto elements = Elements(r, 30);
    ASSERT_GE(elements.size(), 2u);
    EXPECT_EQ(elements[elements.size() - 2].first, 221);
    EXPECT_EQ(elements[elements.size() - 2].second, (Bytes{0x02, 0x3F, 0xA7, 0, 0, 0, 0}));
    EXPECT_EQ(elements.back().first, 221);
    EXPECT_EQ(Bytes(elements.back().second.begin(), elements.back().second.begin() + 6),
              (Bytes{0x00, 0x50, 0xF2, 0x02, 0x01, 0x01}));
    // The entry: associated, rate index 7 (the highest rate 18 Mb/s), HT on W2 at MCS 7 (the port offers 0-7).
    EXPECT_EQ(e->AssocState, 2u);
    EXPECT_EQ(e->Aid, e->WlanIdx);           // the entry keeps the association id it was given
    EXPECT_EQ(e->Ap.RateIndex, 7u);
    EXPECT_EQ(e->PhyModeFlags & 0x13, 0x13);  // HT, OFDM on 2.4 GHz, CCK
    EXPECT_EQ(e->InitialTxRate, 0u);          // CCK rates present
    EXPECT_EQ(READ_PHY_CFG_MCS(Adapter(), &e->PhyCfgData), 7u);
    EXPECT_EQ(READ_PHY_CFG_MODE(Adapter(), &e->PhyCfgData), 2u);  // HT mixed
    EXPECT_EQ(e->Ap.Flags & 0x1u, 0x1u);      // WMM station
    EXPECT_EQ(e->Ap.LegacyRateFlags[3], 1);   // 11 Mb/s
    EXPECT_EQ(e->Ap.LegacyRateFlags[7], 1);   // 18 Mb/s
    EXPECT_EQ(e->Ap.LegacyRateFlags[8], 0);   // 24 Mb/s not offered
    EXPECT_EQ(e->Ap.LegacyRateFlags[11], 0);  // 54 Mb/s not offered
}

// The width, short guard interval and STBC an admitted HT station is sent with: what both sides can.
TEST_P(Assoc, TheWidthGuardIntervalAndStbcOfAnAdmittedStationAreWhatBothSidesCan)
{
    struct Row {
        const char* name;
        uint8_t station[2];  // the station's HT capability information
        uint8_t own;         // the port's (low byte)
        unsigned bw, sgi, stbc;
    };
    // Bits: 0x02 20/40 MHz, 0x20 short GI 20, 0x40 short GI 40, 0x80 transmit STBC, 0x100-0x200 receive STBC.
    const Row rows[] = {
        {"40 MHz, the port without short GI 40", {0x62, 0x00}, 0x22, 1, 0, 0},
        {"a 20 MHz station with short GI 20", {0x20, 0x00}, 0x22, 0, 1, 0},
        {"a port of 20 MHz only", {0x22, 0x00}, 0x20, 0, 1, 0},
        {"both with short GI 40, STBC both ways", {0x62, 0x01}, 0xE2, 1, 1, 1},
        {"STBC received, the port cannot send it", {0x20, 0x03}, 0x22, 0, 1, 0},
    };
    const uint8_t saved = port_->P2pHtCapability[0];
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        port_->P2pHtCapability[0] = r.own;  // as the group owner's start fills it
        PMAC_TABLE_ENTRY e = Authenticate(kSta1);
        ASSERT_NE(e, nullptr);
        Bytes ht = StationHt();
        ht[0] = r.station[0];
        ht[1] = r.station[1];
        Receive(AssocFrame(kSta1, Element(45, ht)));
        EXPECT_EQ(U16(OneResponse(kSta1), 26), 0u);
        ASSERT_EQ(e->AssocState, 2u);
        PHY_CFG w = e->PhyCfgData;
        EXPECT_EQ(READ_PHY_CFG_MODE(Adapter(), &w), 2u);  // HT mixed
        EXPECT_EQ(READ_PHY_CFG_MCS(Adapter(), &w), 7u);
        EXPECT_EQ(READ_PHY_CFG_BW(Adapter(), &w), r.bw);
        EXPECT_EQ(READ_PHY_CFG_SHORT_GI(Adapter(), &w), r.sgi);
        EXPECT_EQ(READ_PHY_CFG_STBC(Adapter(), &w), r.stbc);
        Receive(FromStation(kDisassoc, kSta1, Le16(8)), e->WlanIdx);
        (void)TakeAir();
        ASSERT_EQ(Entry(kSta1), nullptr);
    }
    port_->P2pHtCapability[0] = saved;
}

TEST_P(Assoc, RefusalsCarryTheirStatusAndRemoveTheEntry)
{
    struct Row {
        const char* what;
        UCHAR phyMode;
        ULONG algorithm;
        Bytes rates;
        unsigned status;
    };
    const Row rows[] = {
        {"11 Mb/s station on a PHY_11G port", PHY_11G, 1, {0x82, 0x84, 0x8B, 0x96}, 18},
        {"no HT on a PHY_11N port", PHY_11N, 1, {0x8C, 0x12, 0x98, 0x24}, 18},
        {"WPA2-PSK without an RSN element", PHY_11BGN_MIXED, 7, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12}, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WhileServing([&] { EXPECT_EQ(MlmeInfoSetPhyMode(Adapter(), port_, r.phyMode, 1), STATUS_SUCCESS); });
        ASSERT_EQ(port_->WirelessMode, r.phyMode);
        UseAlgorithm(r.algorithm);  // its stations authenticate with open system
        ASSERT_NE(Authenticate(kSta1), nullptr);
        Receive(AssocFrame(kSta1, {}, Bytes(kSsid, kSsid + 6), r.rates));
        EXPECT_EQ(U16(OneResponse(kSta1), 26), r.status);
        EXPECT_EQ(Entry(kSta1), nullptr);
    }
}

TEST_P(Assoc, AWpa2PortTakesAMatchingRsnElementAndRefusesAnotherGroupCipher)
{
    // The port's own element: WPA2-PSK (7) with CCMP (4).
    ApSetWpaRsnIE(Adapter(), port_, 7, 4);
    UseAlgorithm(7);
    ASSERT_NE(Authenticate(kSta1), nullptr);
    ASSERT_NE(Authenticate(kSta2), nullptr);
    // Version 1, group CCMP, one pairwise CCMP, one AKM PSK, capabilities 0.
    const Bytes rsn = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    Receive(AssocFrame(kSta1, Element(48, rsn)));
    EXPECT_EQ(U16(OneResponse(kSta1), 26), 0u);
    ASSERT_NE(Entry(kSta1), nullptr);
    EXPECT_EQ(Bytes(Entry(kSta1)->Ap.RsnIe, Entry(kSta1)->Ap.RsnIe + Entry(kSta1)->Ap.RsnIeLen), rsn);
    // A TKIP group cipher: a disassociation with reason 18, the entry removed, no response.
    Bytes tkip = rsn;
    tkip[5] = 2;
    Receive(AssocFrame(kSta2, Element(48, tkip)));
    const std::vector<Bytes> sent = SentTo(kSta2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xA0);
    EXPECT_EQ(U16(sent[0], 24), 18u);
    // The refusal comes from the access point: its address sends it, in its BSS.
    EXPECT_EQ(Bytes(sent[0].begin() + 10, sent[0].begin() + 16), Bytes(port_->MacAddress, port_->MacAddress + 6));
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].begin() + 22), Bytes(port_->Bssid, port_->Bssid + 6));
    EXPECT_EQ(Entry(kSta2), nullptr);
}

// The station's security element against the port's own: an RSN element of up to 90 bytes is taken
// whole, a longer one is not answered; a WPA port checks the station's WPA element as a WPA2 port
// checks its RSN element; a station that differs in the pairwise cipher or the AKM is disassociated
// with reason 19 or 13.
TEST_P(Assoc, TheStationsSecurityElementIsBoundedAndAWpaPortChecksItToo)
{
    const Bytes rsn20 = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    // The same with four PMKIDs and a group management cipher: 90 bytes; then one byte more.
    const Bytes rsn90 = Cat({rsn20, {4, 0}, Bytes(64, 0x3C), {0x00, 0x0F, 0xAC, 6}});
    const Bytes rsn91 = Cat({rsn90, {0}});
    // WPA with 802.1X: group TKIP, one pairwise TKIP, one AKM 802.1X.
    const Bytes wpa = {0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x50, 0xF2, 0x02,
                       1, 0, 0x00, 0x50, 0xF2, 0x01};
    Bytes wpaCcmpGroup = wpa;
    wpaCcmpGroup[9] = 4;
    Bytes rsnTkipPairwise = rsn20;
    rsnTkipPairwise[11] = 2;
    Bytes rsnEnterprise = rsn20;  // AKM 802.1X where the port runs PSK
    rsnEnterprise[17] = 1;
    constexpr int kNoAnswer = -1;
    struct Row {
        const char* what;
        ULONG algorithm, cipher;  // the port's
        Bytes element;
        int status;        // of the response, or kNoAnswer
        unsigned reason;   // of a disassociation instead, or 0
    };
    const Row rows[] = {
        {"RSN element of 90 bytes", 7, 4, Element(48, rsn90), 0, 0},
        {"RSN element of 91 bytes", 7, 4, Element(48, rsn91), kNoAnswer, 0},
        {"WPA port, matching WPA element", 3, 2, Element(221, wpa), 0, 0},
        {"WPA port, another group cipher", 3, 2, Element(221, wpaCcmpGroup), kNoAnswer, 18},
        {"WPA2 port, another pairwise cipher", 7, 4, Element(48, rsnTkipPairwise), kNoAnswer, 19},
        {"WPA2 port, another AKM", 7, 4, Element(48, rsnEnterprise), kNoAnswer, 13},
    };
    uint8_t sta[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, 0x00};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ++sta[5];
        ApSetWpaRsnIE(Adapter(), port_, r.algorithm, r.cipher);
        UseAlgorithm(r.algorithm);
        ASSERT_NE(Authenticate(sta), nullptr);
        Receive(AssocFrame(sta, r.element));
        const std::vector<Bytes> sent = SentTo(sta);
        if (r.status != kNoAnswer || r.reason != 0) {
            EXPECT_EQ(sent.size(), 1u);
            if (sent.size() != 1) {
                continue;
            }
        }
        if (r.status != kNoAnswer) {
            EXPECT_EQ(sent[0][0], kAssocRsp << 4);
            EXPECT_EQ(U16(sent[0], 26), static_cast<unsigned>(r.status));
            PMAC_TABLE_ENTRY e = Entry(sta);
            EXPECT_NE(e, nullptr);
            if (e != nullptr) {
                EXPECT_EQ(Bytes(e->Ap.RsnIe, e->Ap.RsnIe + e->Ap.RsnIeLen),
                          Bytes(r.element.begin() + 2, r.element.end()));
            }
        } else if (r.reason != 0) {
            EXPECT_EQ(sent[0][0], 0xA0);
            EXPECT_EQ(U16(sent[0], 24), r.reason);
            EXPECT_EQ(Entry(sta), nullptr);
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_NE(Entry(sta), nullptr);
            if (Entry(sta) != nullptr) {
                EXPECT_EQ(Entry(sta)->AssocState, 1u);
            }
        }
    }
}

// A station without HT capabilities turns the access point's HT protection to mode 3 (non-HT station
// present): the HT Operation element answered to a later HT station carries it.
TEST_P(Assoc, ANonHtStationTurnsTheHtProtectionToMode3)
{
    ASSERT_NE(Associate(kSta2), nullptr);
    ASSERT_NE(Authenticate(kSta1), nullptr);
    Receive(AssocFrame(kSta1, Element(45, StationHt())));
    const Bytes r = OneResponse(kSta1);
    EXPECT_EQ(U16(r, 26), 0u);
    const auto htOp = FindElement(r, 30, 61);
    ASSERT_TRUE(htOp.has_value());
    ASSERT_GE(htOp->size(), 3u);
    EXPECT_EQ((*htOp)[2] & 0x03, 3);
}

TEST_P(Assoc, AStationStillWaitingForItsChallengeGets17)
{
    UseAlgorithm(2);
    Receive(AuthFrame(kSta1, 1, 1));
    (void)TakeAir();
    ASSERT_NE(Entry(kSta1), nullptr);
    Receive(AssocFrame(kSta1));
    EXPECT_EQ(U16(OneResponse(kSta1), 26), 17u);
}

TEST_P(Assoc, RequestsWithoutAnswer)
{
    // No entry at all; then an authenticated station whose SSID differs in length, is 33 bytes long,
    // or whose frame ends inside its first element.
    Receive(AssocFrame(kSta2));
    EXPECT_TRUE(SentTo(kSta2).empty());
    ASSERT_NE(Authenticate(kSta1), nullptr);
    Bytes cut = AssocFrame(kSta1);
    cut.resize(24 + 4 + 3);
    for (const Bytes& f : {AssocFrame(kSta1, {}, Bytes{'q', 'z', 'l'}), AssocFrame(kSta1, {}, Bytes(33, 'x')), cut}) {
        Receive(f);
        EXPECT_TRUE(SentTo(kSta1).empty());
        ASSERT_NE(Entry(kSta1), nullptr);
        EXPECT_EQ(Entry(kSta1)->AssocState, 1u);
    }
}

TEST_P(Assoc, OnAnAccessPointPortTheOsDecidesAndASecondRequestIsIgnored)
{
    OsAnswers();
    ASSERT_NE(Authenticate(kSta1), nullptr);
    const Bytes request = AssocFrame(kSta1);
    Receive(request);
    EXPECT_TRUE(SentTo(kSta1).empty());
    std::vector<kshim::host::WdiIndication> seen = Indications(0x0037);
    ASSERT_EQ(seen.size(), 1u);
    // The indication carries the station's address and the request body after its header.
    const Bytes& b = seen[0].bytes;
    EXPECT_NE(std::search(b.begin(), b.end(), kSta1, kSta1 + 6), b.end());
    EXPECT_NE(std::search(b.begin(), b.end(), request.begin() + 24, request.end()), b.end());
    EXPECT_EQ(Entry(kSta1)->Ap.WaitingForOs, 1);
    Receive(AssocFrame(kSta1));
    EXPECT_EQ(Indications(0x0037).size(), 1u);
    EXPECT_TRUE(SentTo(kSta1).empty());
}

TEST_P(Assoc, AnHeStationsAgreementStaysInItsEntryAndTheStationLinkIsLeftAlone)
{
    // The port's PHY mode HE: the PHY-mode change, then the HE set-up of the port.
    WhileServing([&] { EXPECT_EQ(MlmeInfoSetPhyMode(Adapter(), port_, PHY_11He, 1), STATUS_SUCCESS); });
    ASSERT_EQ(HeInitCtrl(Adapter(), port_), STATUS_SUCCESS);
    ASSERT_EQ(port_->WirelessMode, PHY_11He);
    ASSERT_EQ(port_->HeEnabled, 1);
    // The station link's record as a connection of another port left it.
    NEGOTIATED_LINK_CAPS& link = Adapter()->Rlm.Link;
    std::memset(link.HeMacCap, 0x5A, sizeof(link.HeMacCap));
    std::memset(link.HePhyCap, 0x5A, sizeof(link.HePhyCap));
    for (USHORT& m : link.HeMcsMap) {
        m = 0x1234;
    }
    link.HeInUse = 0;
    const NEGOTIATED_LINK_CAPS before = link;
    ASSERT_NE(Authenticate(kSta1), nullptr);
    // HE Capabilities: MAC bytes all set, PHY bytes all clear but the 40 MHz bit, maps MCS 0-11 for one stream.
    Bytes he = {35, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFE, 0xFF};
    Receive(AssocFrame(kSta1, Cat({Element(45, StationHt()), Element(255, he)})));
    EXPECT_EQ(U16(OneResponse(kSta1), 26), 0u);
    EXPECT_EQ(std::memcmp(&link, &before, sizeof(link)), 0) << "the station link's HE record was overwritten";
    PMAC_TABLE_ENTRY e = Entry(kSta1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Ap.HeFlag, 1);
    EXPECT_EQ(e->PhyModeFlags & 0x40, 0x40);
    EXPECT_EQ(e->Rlm.HeOn, 1);
    // The MAC capabilities agreed: the port's own (the station offers every bit), and the station's
    // TWT responder role (bit 2), which is kept whatever the port supports. Byte 3 carries the A-MPDU
    // exponent extension, the lower of the two sides' fields, and is not compared.
    for (int i : {0, 1, 2, 4, 5}) {
        EXPECT_EQ(e->Rlm.HeMacCap[i], port_->Rlm.He.MacCap[i] | (i == 0 ? 0x04 : 0)) << i;
    }
    EXPECT_EQ(e->Rlm.HeMcsMap[0], 0xFFFEu);  // the station's receive map (streams above 2 unused)
}

TEST_P(Assoc, TheStationsDisassociationIsIndicatedAndItsRecordRemoved)
{
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    const uint8_t index = e->WlanIdx;
    Receive(AssocFrame(kSta1));
    (void)TakeAir();
    kshim::host::WifiClearIndications();
    Receive(FromStation(kDisassoc, kSta1, Le16(8)), index);
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(Indications(0x0033).size(), 1u);
    bool removed = false;
    for (const auto& r : firmware_->Ram().Records().Removals()) {
        removed = removed || (!r.all && r.wlanIndex == index);
    }
    EXPECT_TRUE(removed);
}

TEST_P(Assoc, Class3FramesGetADisassociationAndADeauthenticationWithReason7)
{
    ApAssocClass3ErrorAction(Adapter(), port_, kSta2);
    ASSERT_TRUE(Run([] { return true; }));
    const std::vector<Bytes> sent = SentTo(kSta2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0xA0);
    EXPECT_EQ(sent[1][0], 0xC0);
    EXPECT_EQ(U16(sent[0], 24), 7u);
    EXPECT_EQ(U16(sent[1], 24), 7u);
    // A station with an entry is also cleaned up (message 5 with reason 6): the OS is told it left with
    // status 0x20000 + 6 and its entry goes; the two frames still carry reason 7.
    ASSERT_NE(Authenticate(kSta1), nullptr);
    (void)TakeAir();
    kshim::host::WifiClearIndications();
    ApAssocClass3ErrorAction(Adapter(), port_, kSta1);
    ASSERT_TRUE(Run([] { return true; }));
    const std::vector<Bytes> toSta1 = SentTo(kSta1);
    ASSERT_EQ(toSta1.size(), 2u);
    EXPECT_EQ(U16(toSta1[0], 24), 7u);
    EXPECT_EQ(U16(toSta1[1], 24), 7u);
    EXPECT_EQ(Entry(kSta1), nullptr);
    const std::vector<kshim::host::WdiIndication> left = Indications(0x0033);
    ASSERT_EQ(left.size(), 1u);
    // WDI_TLV_DISASSOCIATION_PARAMS (0x010A): the station's address, then the u32 status.
    const Bytes& b = left[0].bytes;
    uint32_t status = 0;
    for (size_t at = 16; at + 4 <= b.size();) {
        const unsigned type = U16(b, at), length = U16(b, at + 2);
        if (type == 0x010A && length == 10 && at + 14 <= b.size()) {
            EXPECT_EQ(Bytes(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 10)),
                      Bytes(kSta1, kSta1 + 6));
            status = b[at + 10] | b[at + 11] << 8 | b[at + 12] << 16 | static_cast<uint32_t>(b[at + 13]) << 24;
        }
        at += 4 + length;
    }
    EXPECT_EQ(status, 0x20006u);
}

// An access point configured for WMM ("WMMCapable"): its answer to a WMM station carries the WMM
// Parameter element.
class AssocWmm : public Assoc {
protected:
    void Configure() override
    {
        ApTest::Configure();
        SetConfig("WMMCapable", 1);
    }
};

TEST_P(AssocWmm, TsharkReadsTheResponse)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    const uint8_t wmm[] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};
    Receive(AssocFrame(kSta1, Cat({Element(45, StationHt()), Element(221, Bytes(wmm, wmm + 7))}), Bytes(kSsid, kSsid + 6),
                       {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}, true));
    const Bytes r = OneResponse(kSta1, kReassocRsp);
    bool malformed = true;
    const auto rows = Decode({r}, {"wlan.fc.subtype", "wlan.fixed.status_code", "wlan.fixed.aid", "wlan.ht.capabilities",
                                   "wlan.ht.info.primarychannel", "wlan.wfa.ie.wme.acp.aci_aifsn"},
                         &malformed);
    EXPECT_FALSE(malformed);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 5u);
    EXPECT_EQ(Number(rows[0][0]), 3u);
    EXPECT_EQ(Number(rows[0][1]), 0u);
    EXPECT_EQ(Number(rows[0][2]), e->WlanIdx);
    EXPECT_EQ(Number(rows[0][4]), 1u);
    EXPECT_EQ(Number(rows[0][5]), 0x03u);  // best effort: AIFSN 3, ACI 0
    // The four AC records as the port's parameters give them: AIFSN | ACI << 5, ECWmin | ECWmax << 4, TXOP.
    std::vector<Bytes> vendor;
    for (const auto& el : Elements(r, 30)) {
        if (el.first == 221 && el.second.size() == 24) {
            vendor.push_back(el.second);
        }
    }
    ASSERT_EQ(vendor.size(), 1u);
    EXPECT_EQ(Bytes(vendor[0].begin() + 8, vendor[0].end()),
              (Bytes{0x03, 0x64, 0, 0, 0x27, 0xA4, 0, 0, 0x42, 0x43, 94, 0, 0x62, 0x32, 47, 0}));
}

// With the port's reverse-direction switch on ("RDG" 1) the response's 02:3F:A7 vendor element offers
// reverse direction (bit 2 of its first capability byte) to a station whose own vendor element asks
// for it, and to no other (with the switch off, as by default, to nobody: the test above).
class AssocRdg : public Assoc {
protected:
    void Configure() override
    {
        ApTest::Configure();
        SetConfig("RDG", 1);
    }
};

TEST_P(AssocRdg, TheVendorElementOffersReverseDirectionToAStationThatAsksForIt)
{
    struct Row {
        const char* what;
        const uint8_t* sta;
        Bytes elements;
        uint8_t expected;
    };
    const Row rows[] = {
        {"the station's vendor element with bit 2", kSta1, Element(221, Bytes{0x02, 0x3F, 0xA7, 0x04, 0, 0, 0}), 0x04},
        {"no vendor element", kSta2, Bytes{}, 0x00},
    };
    for (const Row& row : rows) {
        ASSERT_NE(Authenticate(row.sta), nullptr) << row.what;
        Receive(AssocFrame(row.sta, row.elements));
        const Bytes r = OneResponse(row.sta);
        std::vector<Bytes> vendor;
        for (const auto& el : Elements(r, 30)) {
            if (el.first == 221 && el.second.size() == 7 && el.second[0] == 0x02 && el.second[1] == 0x3F) {
                vendor.push_back(el.second);
            }
        }
        ASSERT_EQ(vendor.size(), 1u) << row.what;
        EXPECT_EQ(vendor[0], (Bytes{0x02, 0x3F, 0xA7, row.expected, 0, 0, 0})) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, Assoc, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));
INSTANTIATE_TEST_SUITE_P(Chips, AssocRdg, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));
INSTANTIATE_TEST_SUITE_P(Chips, AssocWmm, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
