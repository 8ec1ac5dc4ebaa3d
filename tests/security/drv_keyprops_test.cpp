// The cipher key properties: the OS's key TLVs parsed, each key turned into key material and installed,
// observed as the key payload the firmware received; the saved copies; the default key id.
#include <cstring>
#include <vector>

#include "Common/p2p/p2p.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/wdi/wdiproperty.h"
#include "security/key_fixture.h"
#include "support/chip_name.h"

namespace sectest {
namespace {

// The OS's key properties, each request through its handler.
class KeyPropTest : public KeyTest {};


TEST_P(KeyPropTest, EveryKeyOfTheRequestIsInstalledAndAPairwiseKeyTakesIndexZero)
{
    ASSERT_EQ(AddKeys({{0x04, 1, 3, Seq(16, 0xA0), kRsc}, {0x04, 2, 2, Seq(16, 0x10), kRsc}}), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 1, 1, kAp, 4, 0, 16, ap_->WlanIdx);
    ExpectHead(sent[1], 1, 0, kAp, 4, 2, 16, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].begin() + 32), Seq(16, 0xA0));
    EXPECT_EQ(Bytes(sent[1].begin() + 16, sent[1].begin() + 32), Seq(16, 0x10));
    // The saved copies for the re-installation after a recovery.
    const SAVED_KEY_SET& saved = adapter_->Keys.Saved;
    EXPECT_EQ(saved.Cipher, 0x04u);
    EXPECT_EQ(saved.GroupKeyIndex, 2);
    EXPECT_EQ(Bytes(saved.Pairwise.u.Key, saved.Pairwise.u.Key + 16), Seq(16, 0xA0));
    EXPECT_EQ(Bytes(saved.Group.Pn, saved.Group.Pn + 6), kRsc);
    EXPECT_EQ(saved.Group.KeyLength, 16u);
}

TEST_P(KeyPropTest, KeysMissingWhatTheirInstallerNeedsAreNotInstalledYetTheRequestSucceeds)
{
    const KeyCase refused[] = {
        {0x04, 2, 1, Seq(16, 1), {}},     // CCMP without a receive sequence count
        {0x04, 2, 1, Seq(17, 1), kRsc},   // CCMP over 16 bytes
        {0x08, 2, 1, Seq(16, 1), kRsc},   // GCMP-128: no installer
        {0x0A, 2, 1, Seq(32, 1), kRsc},   // CCMP-256: no installer
        {0x09, 2, 1, Seq(33, 1), kRsc},   // GCMP-256 over 32 bytes
        {0x02, 2, 1, Seq(16, 1), {}, {}}, // TKIP without its MIC key
        {0x06, 2, 4, Seq(17, 1), {}},     // BIP over 16 bytes
    };
    for (const KeyCase& k : refused) {
        ClearSent();
        EXPECT_EQ(AddKeys({k}), STATUS_SUCCESS) << std::hex << k.cipher;
        EXPECT_TRUE(KeyPayloads().empty()) << std::hex << k.cipher << " " << k.key.size();
    }
    EXPECT_EQ(adapter_->Keys.Saved.Cipher, 0u);
}

TEST_P(KeyPropTest, TkipAndGcmp256CarryTheirBytesToTheFirmware)
{
    ASSERT_EQ(AddKeys({{0x02, 2, 1, Seq(16, 0x30), kRsc, Seq(16, 0x80)}, {0x09, 2, 2, Seq(32, 0x40), kRsc}}),
              STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 1, 0, kAp, 2, 1, 32, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].begin() + 32), Seq(16, 0x30));
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].begin() + 48), Seq(16, 0x80));
    ExpectHead(sent[1], 1, 0, kAp, 12, 2, 32, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[1].begin() + 16, sent[1].begin() + 48), Seq(32, 0x40));
    // The TKIP form was saved first: a zero receive counter.
    EXPECT_EQ(adapter_->Keys.Saved.Cipher, 0x09u);
}

TEST_P(KeyPropTest, BipStartsItsIpnAtZeroWhileBipGmac256TakesTheReceiveSequenceCount)
{
    ASSERT_EQ(AddKeys({{0x06, 2, 4, Seq(16, 0x60), kRsc}}), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 4);
    EXPECT_EQ(Bytes(adapter_->Keys.Bip.Ipn[0], adapter_->Keys.Bip.Ipn[0] + 6), Bytes(6, 0));
    EXPECT_EQ(Bytes(adapter_->Keys.Bip.Key[0], adapter_->Keys.Bip.Key[0] + 16), Seq(16, 0x60));
    EXPECT_EQ(adapter_->Keys.Saved.BipKeyIndex, 4);
    EXPECT_EQ(adapter_->Keys.Saved.Cipher, 0x06u);

    ASSERT_EQ(AddKeys({{0x0C, 2, 5, Seq(32, 0x70), kRsc}}), STATUS_SUCCESS);
    const PORT_BIP_GMAC_KEY& own = port0_->BipGmac;
    EXPECT_EQ(own.Present, 1);
    EXPECT_EQ(Bytes(own.Key.Ipn, own.Key.Ipn + 6), kRsc);
    EXPECT_EQ(own.Key.KeyLength, 32u);
    EXPECT_EQ(Bytes(own.Key.aucIGTK, own.Key.aucIGTK + 32), Seq(32, 0x70));
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[4].CipherAlg, 17);
    EXPECT_EQ(adapter_->Keys.Saved.BipKeyIndex, 5);
    // Saved apart from the group key.
    EXPECT_EQ(adapter_->Keys.Saved.IntegrityCipher, 0x0Cu);
    EXPECT_EQ(Bytes(adapter_->Keys.Saved.Integrity.Pn, adapter_->Keys.Saved.Integrity.Pn + 6), kRsc);
    EXPECT_EQ(Bytes(adapter_->Keys.Saved.Integrity.u.Key, adapter_->Keys.Saved.Integrity.u.Key + 32), Seq(32, 0x70));
}

// After a firmware recovery the saved keys go back: the pairwise and group keys to the firmware, and
// the link's integrity key (BIP, index 4) into the driver's integrity key copy, which removing every
// key had cleared.
TEST_P(KeyPropTest, ARecoveryReinstallsTheIntegrityKeyWithThePairwiseAndGroupKeys)
{
    ASSERT_EQ(AddKeys({{0x04, 1, 0, Seq(16, 0xA0), kRsc},
                       {0x04, 2, 1, Seq(16, 0x10), kRsc},
                       {0x06, 2, 4, Seq(16, 0x60), kRsc}}),
              STATUS_SUCCESS);
    ASSERT_EQ(MlmeInfoWPARemoveAllKeys(adapter_.get(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(Bytes(adapter_->Keys.Bip.Key[0], adapter_->Keys.Bip.Key[0] + 16), Bytes(16, 0));
    ClearSent();
    ASSERT_EQ(MlmeRestoreKey(adapter_.get(), port0_, ap_), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 1, 1, kAp, 4, 0, 16, ap_->WlanIdx);
    ExpectHead(sent[1], 1, 0, kAp, 4, 1, 16, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].begin() + 32), Seq(16, 0xA0));
    EXPECT_EQ(Bytes(sent[1].begin() + 16, sent[1].begin() + 32), Seq(16, 0x10));
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 4);
    EXPECT_EQ(Bytes(adapter_->Keys.Bip.Key[0], adapter_->Keys.Bip.Key[0] + 16), Seq(16, 0x60));
}

TEST_P(KeyPropTest, AStaticWepKeyIsSavedOnlyWhenItIsFiveOrThirteenBytes)
{
    struct Case {
        size_t length;
        UCHAR isStatic;
        UCHAR saved;
    } cases[] = {{5, 1, 1}, {13, 1, 1}, {7, 1, 0}, {5, 0, 0}};
    for (const Case& c : cases) {
        // Every key removed: the shared-key removal forgets the saved static WEP key.
        ASSERT_EQ(MlmeInfoWPARemoveAllKeys(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(adapter_->Keys.SavedStaticWep.Saved, 0);
        ClearSent();
        KeyCase k{0x101, 2, 1, Seq(c.length, 0x21), {}};
        k.isStatic = c.isStatic;
        // The installer refuses a 7-byte key, and the OS is told.
        ASSERT_EQ(AddKeys({k}), c.length == 7 ? NDIS_STATUS_INVALID_DATA : STATUS_SUCCESS);
        const SAVED_STATIC_WEP_KEY& wep = adapter_->Keys.SavedStaticWep;
        EXPECT_EQ(wep.Saved, c.saved) << c.length;
        EXPECT_EQ(KeyPayloads().empty(), c.length == 7) << "a 7-byte key is refused by the installer";
        // That a key given again after a sleep is not installed a second time at the next connect: e2e
        // Chips/Wake.AStaticWepKeyTheOsGivesAgainAfterTheSleepIsNotInstalledTwice.
        if (c.saved) {
            EXPECT_EQ(wep.KeyIndex, 1u);
            EXPECT_EQ(wep.CipherAlgorithm, 0x101u);
            EXPECT_EQ(wep.KeyLength, c.length);
            EXPECT_EQ(Bytes(wep.Key, wep.Key + c.length), Seq(c.length, 0x21));
        }
    }
}

TEST_P(KeyPropTest, DeleteLeavesTheKeysAndMissingParametersAreRefused)
{
    ASSERT_EQ(AddKeys({{0x04, 2, 1, Seq(16, 0x10), kRsc}}), STATUS_SUCCESS);
    ClearSent();
    EXPECT_EQ(Run(30, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(KeyPayloads().empty());
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[1].KeyLen, 16);
    EXPECT_EQ(Run(29, nullptr), static_cast<NTSTATUS>(0xC0010015));
    EXPECT_EQ(Run(31, nullptr), static_cast<NTSTATUS>(0xC0010015));
}

TEST_P(KeyPropTest, TheDefaultKeyIdIsTheLowByteOrOneForAGroupOwnerInAssociation)
{
    Bytes tlvs = kshim::host::WdiTlv(WDI_TLV_DEFAULT_TX_KEY_ID_PARAMETERS, {0x02, 0x01, 0, 0});
    WDI_DEFAULT_KEY_ID_PARAMETERS p{};
    ASSERT_EQ(WdiTlvParseSetDefaultKeyId(static_cast<ULONG>(tlvs.size()), tlvs.data(), nullptr, &p), STATUS_SUCCESS);
    EXPECT_EQ(Run(31, &p), STATUS_SUCCESS);
    EXPECT_EQ(port0_->Xmit.DefaultKeyIndex, 2);
    // A group owner in the association of a station with a security element: ApAssocGoBuildAssociation
    // sets this state when such a station associates with the group the port runs; this key fixture runs
    // no group or access-point association, so the state is written to reach the property's rule.
    port0_->P2pConnectState = P2P_GO_ASSOC_AUTH;
    EXPECT_EQ(Run(31, &p), STATUS_SUCCESS);
    EXPECT_EQ(port0_->Xmit.DefaultKeyIndex, 1);
    // A short value fails the parse.
    tlvs = kshim::host::WdiTlv(WDI_TLV_DEFAULT_TX_KEY_ID_PARAMETERS, {0x02});
    EXPECT_EQ(WdiTlvParseSetDefaultKeyId(static_cast<ULONG>(tlvs.size()), tlvs.data(), nullptr, &p),
              static_cast<NTSTATUS>(0xC0010015));
}

INSTANTIATE_TEST_SUITE_P(Generations, KeyPropTest, ::testing::Values(kSecondGen, kThirdGen), qzltest::ChipName);

}  // namespace
}  // namespace sectest
