// The security summary of a stored BSS from its RSN, WPA, vendor and RSN Extension elements.
#include <string>

#include "bss/bss_fixture.h"

namespace bsstest {
namespace {

// An RSN element: version, group suite type, pairwise types, AKM types, optional capabilities.
Bytes Rsn(UCHAR group, std::initializer_list<UCHAR> pairwise, std::initializer_list<UCHAR> akms, int caps = -1,
          USHORT version = 1, UCHAR groupOui0 = 0x00)
{
    Bytes b{static_cast<UCHAR>(version), static_cast<UCHAR>(version >> 8), groupOui0, 0x0F, 0xAC, group,
            static_cast<UCHAR>(pairwise.size()), 0};
    for (UCHAR p : pairwise) {
        b.insert(b.end(), {0x00, 0x0F, 0xAC, p});
    }
    b.insert(b.end(), {static_cast<UCHAR>(akms.size()), 0});
    for (UCHAR a : akms) {
        b.insert(b.end(), {0x00, 0x0F, 0xAC, a});
    }
    if (caps >= 0) {
        b.insert(b.end(), {static_cast<UCHAR>(caps), static_cast<UCHAR>(caps >> 8)});
    }
    return IeOf(48, b);
}

Bytes Wpa(UCHAR group, std::initializer_list<UCHAR> pairwise, std::initializer_list<UCHAR> akms)
{
    Bytes b{0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, group, static_cast<UCHAR>(pairwise.size()), 0};
    for (UCHAR p : pairwise) {
        b.insert(b.end(), {0x00, 0x50, 0xF2, p});
    }
    b.insert(b.end(), {static_cast<UCHAR>(akms.size()), 0});
    for (UCHAR a : akms) {
        b.insert(b.end(), {0x00, 0x50, 0xF2, a});
    }
    return IeOf(221, b);
}

class Cipher : public BssTest {
protected:
    BSS_ENTRY& Parse(const Bytes& ies, UCHAR privacy = 1, UCHAR bssType = BSS_INFRA, LONG band = BAND_5G)
    {
        entry_ = BSS_ENTRY{};
        entry_.Privacy = privacy;
        entry_.BssType = bssType;
        entry_.Band = band;
        if (!ies.empty()) {
            std::memcpy(entry_.VarIes, ies.data(), ies.size());
        }
        entry_.VarIeLen = static_cast<USHORT>(ies.size());
        BssCipherParse(A(), &entry_);
        return entry_;
    }

    BSS_ENTRY entry_{};
};

TEST_F(Cipher, AuthenticationAndCiphersFromRsnAndWpa)
{
    struct Case {
        const char* name;
        Bytes ies;
        ULONG auth, authAux, enc, pairwise, pairwiseAux, group;
    } cases[] = {
        {"wpa2-psk ccmp", Rsn(4, {4}, {2}), 7, 1, 4, 4, 4, 4},
        {"psk and sae", Rsn(4, {4}, {2, 8}), 9, 7, 4, 4, 4, 4},
        {"sae and psk", Rsn(4, {4}, {8, 2}), 9, 7, 4, 4, 4, 4},
        // FT-PSK alone is a PSK network with fast transition, not an open one.
        {"ft-psk only", Rsn(4, {4}, {4}), 7, 1, 4, 4, 4, 4},
        {"tkip then ccmp", Rsn(2, {2, 4}, {2}), 7, 1, 4, 4, 4, 2},
        // CCMP stands in only for an element without pairwise suites: a TKIP-only network is TKIP.
        {"tkip only", Rsn(2, {2}, {2}), 7, 1, 2, 2, 2, 2},
        {"no pairwise suite listed", Rsn(4, {}, {2}), 7, 1, 4, 4, 0, 4},
        // A second RSN element is not read over the first.
        {"duplicated rsn", Cat({Rsn(4, {4}, {2}), Rsn(2, {2}, {1})}), 7, 1, 4, 4, 4, 4},
        {"ccmp then tkip", Rsn(2, {4, 2}, {2}), 7, 1, 4, 4, 2, 2},
        {"suite b", Rsn(9, {9}, {12}), 8, 8, 9, 9, 9, 9},
        {"owe", Rsn(4, {4}, {18}), 10, 1, 4, 4, 4, 4},
        {"8021x and sha256", Rsn(4, {4}, {1, 5}), 6, 6, 4, 4, 4, 4},
        {"rsn version 2 ignored", Rsn(4, {4}, {2}, -1, 2), 1, 1, 0x101, 4, 0, 4},
        {"vendor group oui ignored", Rsn(4, {4}, {2}, -1, 1, 0x50), 1, 1, 0x101, 4, 0, 4},
        {"wep group", Rsn(1, {4}, {2}), 7, 1, 4, 4, 4, 1},
        // The shortest element that is used: version and group suite (6 octets), nothing more.
        {"group suite only", IeOf(48, {1, 0, 0x00, 0x0F, 0xAC, 2}), 1, 1, 4, 4, 0, 2},
        // An empty RSN element ending the block is read (and not used) like any other.
        {"empty rsn element last", IeOf(48, {}), 1, 1, 0x101, 4, 0, 4},
        // A lone octet after the last element is no element: nothing is read from behind the block.
        {"stray octet after the elements", Bytes{48}, 1, 1, 0x101, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BSS_ENTRY& e = Parse(c.ies);
        EXPECT_EQ(e.AuthMode, c.auth) << c.name;
        EXPECT_EQ(e.AuthModeAux, c.authAux) << c.name;
        EXPECT_EQ(e.EncryptionStatus, c.enc) << c.name;
        EXPECT_EQ(e.RsnCipher.PairwiseCipher, c.pairwise) << c.name;
        EXPECT_EQ(e.RsnCipher.PairwiseCipherAux, c.pairwiseAux) << c.name;
        EXPECT_EQ(e.RsnCipher.GroupCipher, c.group) << c.name;
    }
    EXPECT_EQ(Parse(Rsn(1, {4}, {2})).WepGroupCipher, 1u);
    EXPECT_EQ(Parse(Rsn(4, {4}, {3})).RsnCipher.FtAkm, 1);
    EXPECT_EQ(Parse(Rsn(4, {4}, {4})).RsnCipher.FtAkm, 1);
    EXPECT_EQ(Parse(Rsn(4, {4}, {6})).RsnCipher.Sha256Akm, 1);
}

TEST_F(Cipher, WpaFoldsPairwiseSuitesTheSameWayInEitherOrder)
{
    for (auto order : {Wpa(2, {2, 4}, {2}), Wpa(2, {4, 2}, {2})}) {
        BSS_ENTRY& e = Parse(order);
        EXPECT_EQ(e.WpaCipher.PairwiseCipher, 4u);
        EXPECT_EQ(e.WpaCipher.PairwiseCipherAux, 2u);
        EXPECT_EQ(e.WpaCipher.MixedCipher, 1);
        EXPECT_EQ(e.AuthMode, 4u);
        EXPECT_EQ(e.EncryptionStatus, 4u);
    }
}

// The WPA element's AKM suites: type 1 offers WPA (3), type 2 WPA-PSK (4), the higher of both is the
// second offer; any other type offers nothing.
TEST_F(Cipher, WpaAuthenticationFromItsAkmSuites)
{
    const struct {
        const char* name;
        Bytes ies;
        ULONG auth, authAux;
    } cases[] = {
        {"802.1x", Wpa(2, {2}, {1}), 3, 1},
        {"psk", Wpa(2, {2}, {2}), 4, 1},
        {"802.1x and psk", Wpa(2, {2}, {1, 2}), 3, 4},
        {"unknown akm", Wpa(2, {2}, {7}), 1, 1},
        // An AKM count of 1 before two suites: the second (802.1X) is not read.
        {"count short of the suites", IeOf(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00,
                                                 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x00,
                                                 0x50, 0xF2, 0x01}),
         4, 1},
    };
    for (const auto& c : cases) {
        BSS_ENTRY& e = Parse(c.ies);
        EXPECT_EQ(e.AuthMode, c.auth) << c.name;
        EXPECT_EQ(e.AuthModeAux, c.authAux) << c.name;
        EXPECT_EQ(e.EncryptionStatus, 2u) << c.name;
    }
}

// A WPA element's counts from the air never read past the element: a count cut to one octet, and an AKM
// suite cut to three octets, leave the octets behind the element (the next element's) unread.
TEST_F(Cipher, WpaCountsNeverReadPastTheElement)
{
    const struct {
        const char* name;
        Bytes ies;
        ULONG auth, enc, pairwise;
    } cases[] = {
        // Group TKIP, then one octet where the pairwise count starts. Read with the next element's id
        // (0) it would count one suite whose type (the next element's third octet) is CCMP.
        {"pairwise count cut", Cat({Bytes{221, 11, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01},
                                    Bytes{0, 4, 0x00, 0x50, 0x04, 0x00}}),
         1, 0, 0},
        // One AKM suite announced, three of its octets inside the element: its type would be the next
        // element's id (2, WPA-PSK).
        {"akm suite cut", Cat({Bytes{221, 21, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00,
                                     0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2},
                               Bytes{2, 1, 0}}),
         1, 2, 2},
        // The last pairwise suite ends the element (no AKM list): it is read.
        {"pairwise suite at the end", IeOf(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00,
                                                 0x00, 0x50, 0xF2, 0x04}),
         1, 4, 4},
    };
    for (const auto& c : cases) {
        BSS_ENTRY& e = Parse(c.ies);
        EXPECT_EQ(e.AuthMode, c.auth) << c.name;
        EXPECT_EQ(e.EncryptionStatus, c.enc) << c.name;
        EXPECT_EQ(e.WpaCipher.PairwiseCipher, c.pairwise) << c.name;
        EXPECT_EQ(e.WpaCipher.GroupCipher, 2u) << c.name;
    }
}

TEST_F(Cipher, AnAdHocWpaNetworkIsWpaNoneWithItsGroupCipher)
{
    BSS_ENTRY& e = Parse(Wpa(2, {}, {2}), 1, BSS_ADHOC);
    EXPECT_EQ(e.AuthMode, 5u);
    EXPECT_EQ(e.AuthModeAux, 5u);
    EXPECT_EQ(e.EncryptionStatus, 2u);
    EXPECT_EQ(e.WpaCipher.PairwiseCipher, 2u);
}

TEST_F(Cipher, OpenAndWepWithoutElements)
{
    EXPECT_EQ(Parse({}, 0).EncryptionStatus, 0u);
    EXPECT_EQ(Parse({}, 1).EncryptionStatus, 0x101u);
    EXPECT_EQ(Parse({}, 1).AuthMode, 1u);
}

// Vendor elements that are not WPA's leave the summary alone: a WMM element (type 2 of the same OUI)
// of a WEP network, a WPA element too short for its group suite (the octet behind it would name
// TKIP), and an element of an OUI that differs from 00-90-4C in its last octet.
TEST_F(Cipher, OtherVendorElementsAreNotReadAsWpa)
{
    const Bytes wmm = IeOf(221, {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x80, 0x00, 0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4,
                                 0x00, 0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00});
    const struct {
        const char* name;
        Bytes ies;
        UCHAR privacy;
        ULONG enc;
    } cases[] = {
        {"wmm of a wep network", wmm, 1, 0x101},
        {"wpa without its group type", Cat({IeOf(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2}),
                                            Bytes{2, 1, 0}}),
         1, 0x101},
    };
    for (const auto& c : cases) {
        BSS_ENTRY& e = Parse(c.ies, c.privacy);
        EXPECT_EQ(e.EncryptionStatus, c.enc) << c.name;
        EXPECT_EQ(e.AuthMode, 1u) << c.name;
        EXPECT_EQ(e.WpaCipher.GroupCipher, 0u) << c.name;
        EXPECT_EQ(e.WpaCipher.PairwiseCipher, 0u) << c.name;
    }
    EXPECT_EQ(Parse(IeOf(221, {0x00, 0x90, 0x4D, 1, 2, 3, 4})).VendorOui904cSeen, 0);
}

// Each parse starts from a blank summary: a BSS whose next beacon, stored in its table entry, carries
// no RSN element (management frame protection required before) keeps nothing of it.
TEST_F(Cipher, AParseOfTheSameEntryKeepsNothingOfTheLastOne)
{
    const UCHAR bssid[6] = {0x02, 0x0C, 0, 0, 36, 1};
    const UCHAR frame[24] = {0x80};
    const Bytes rsn = Rsn(4, {4}, {1}, 0xC0);
    const std::string ssid = "near";
    BSS_ENTRY_INPUT in = qzl_test::HeardBeacon(bssid, ssid, 36, BAND_5G, frame);
    in.CapabilityInfo = 0x0011;  // ESS, privacy
    in.VarIes = rsn.data();
    in.VarIeLen = static_cast<ULONG>(rsn.size());
    const LONG index = BssTableSetEntry(A(), port_, adapter_->ScanTable, &in);
    ASSERT_GE(index, 0);
    const BSS_ENTRY& e = adapter_->ScanTable->BssEntry[index];
    ASSERT_EQ(e.RsnCipher.PmfRequired, 1);
    in.VarIes = nullptr;
    in.VarIeLen = 0;
    ASSERT_EQ(BssTableSetEntry(A(), port_, adapter_->ScanTable, &in), index);
    EXPECT_EQ(e.AuthMode, 1u);
    EXPECT_EQ(e.EncryptionStatus, 0x101u);
    EXPECT_EQ(e.RsnCipher.PmfRequired, 0);
    EXPECT_EQ(e.RsnCipher.PairwiseCipher, 0u);
    EXPECT_EQ(e.RsnCipher.RsnCapability, 0u);
}

TEST_F(Cipher, ManagementFrameProtectionRequired)
{
    struct Case {
        const char* name;
        Bytes ies;
        LONG band;
        UCHAR pmf;
    } cases[] = {
        {"rsna ccmp", Rsn(4, {4}, {1}, 0xC0), BAND_5G, 1},
        {"sae ccmp", Rsn(4, {4}, {8}, 0xC0), BAND_5G, 1},
        {"suite b", Rsn(9, {9}, {12}, 0xC0), BAND_5G, 1},
        {"psk only capable", Rsn(4, {4}, {2}, 0xC0), BAND_5G, 0},
        {"psk on 6 GHz", Rsn(4, {4}, {2}, 0xC0), BAND_6G, 1},
        {"mfpc alone on 6 GHz", Rsn(4, {4}, {2}, 0x80), BAND_6G, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.ies, 1, BSS_INFRA, c.band).RsnCipher.PmfRequired, c.pmf) << c.name;
    }
}

TEST_F(Cipher, TheMixedModeCapabilityCutIsWrittenBackIntoTheStoredElement)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"MFPM3", 1}}));
    Bytes ies = Rsn(2, {4}, {2}, 0x00CC);
    BSS_ENTRY& e = Parse(ies);
    EXPECT_EQ(e.RsnCipher.RsnCapability, 0x40);
    EXPECT_EQ(e.VarIes[ies.size() - 2], 0x40);
    EXPECT_EQ(e.VarIes[ies.size() - 1], 0x00);
}

TEST_F(Cipher, VendorAndRsnExtensionMarks)
{
    BSS_ENTRY& e = Parse(Cat({Ie(221, {0x00, 0x90, 0x4C, 1, 2, 3, 4}), Ie(244, {0x20})}));
    EXPECT_EQ(e.VendorOui904cSeen, 1);
    EXPECT_EQ(e.RsnCipher.RsnxeOctet, 0x20);
}

TEST_F(Cipher, CountsFromTheAirNeverReadPastTheElement)
{
    // Pairwise count 200 with one suite, AKM list cut off, then an element running past the block.
    Bytes rsn = {48, 12, 1, 0, 0x00, 0x0F, 0xAC, 4, 200, 0, 0x00, 0x0F, 0xAC, 2};
    Bytes ies = Cat({rsn, Bytes{221, 200, 0x00, 0x50, 0xF2, 0x01}});
    BSS_ENTRY& e = Parse(ies);
    EXPECT_EQ(e.RsnCipher.PairwiseCipherAux, 2u);
    EXPECT_EQ(e.AuthMode, 1u);
    EXPECT_EQ(e.WpaCipher.GroupCipher, 0u);
    // A second pairwise suite cut to 3 octets by the element's end: the octet behind the element (the
    // next element's id, 2) is not read as its type.
    const Bytes cut = {48, 15, 1, 0, 0x00, 0x0F, 0xAC, 4, 2, 0, 0x00, 0x0F, 0xAC, 4, 0x00, 0x0F, 0xAC};
    BSS_ENTRY& f = Parse(Cat({cut, Bytes{2, 1, 0}}));
    EXPECT_EQ(f.RsnCipher.PairwiseCipher, 4u);
    EXPECT_EQ(f.RsnCipher.PairwiseCipherAux, 4u);
}

}  // namespace
}  // namespace bsstest
