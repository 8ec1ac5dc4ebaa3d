// Cipher keys of a station port: what the key installer keeps and what the key command carries to the
// firmware, byte for byte, on the second generation (legacy command 0x07) and the third (the same 64
// bytes inside the unified station-record tag 0x27).
#include <cstring>

#include "security/key_fixture.h"
#include "Common/mlmeinfo_recv.h"
#include "Common/p2p/p2p.h"
#include "Common/recv.h"
#include "hal/common/hal_desc.h"
#include "chip/rx_build.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/wifi.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdiproperty.h"
#include "support/chip_name.h"

namespace sectest {
namespace {

TEST_P(KeyTest, PairwiseAndGroupCcmpKeysReachTheFirmwareWithTheirBytes)
{
    const KEY_PARAMS pairwise = Params(16, 0xA0);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kAp, 0, 0x04, 48, &pairwise, 0, 1), STATUS_SUCCESS);
    const KEY_PARAMS group = Params(16, 0x10);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 1, 0x04, 48, &group, 0, 0), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 1, 1, kAp, 4, 0, 16, ap_->WlanIdx);
    ExpectHead(sent[1], 1, 0, kAp, 4, 1, 16, group_->WlanIdx);
    for (ULONG i = 0; i < 16; ++i) {
        EXPECT_EQ(sent[0][16 + i], 0xA0 + i);
        EXPECT_EQ(sent[1][16 + i], 0x10 + i);
    }
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].end()), Bytes(32, 0));
    // The records: slot 0 pairwise, slot 1 group, the peer's own record, the station secured.
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[0].KeyKind, 1);
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[1].KeyKind, 2);
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[0].TxTsc, 1u);
    EXPECT_EQ(ap_->PairwiseKey.CipherAlg, 4);
    EXPECT_EQ(ap_->PairwiseKey.KeyLen, 16);
    EXPECT_EQ(ap_->OsCipher, 0x04u);
    EXPECT_EQ(adapter_->Mlme.Cntl.PortSecured, 1);
    EXPECT_EQ(adapter_->StaKeyState, 1);
    EXPECT_EQ(MlmeInfoFindKeyMappingKey(adapter_.get(), port0_, kAp), 1u);
}

TEST_P(KeyTest, TkipCarriesKeyLengthPlusSixteenAndBothMicKeys)
{
    KEY_PARAMS p{};
    p.KeyLength = 16;
    p.u.Tkip.MicKeyLength = 16;
    std::memset(p.u.Tkip.Key, 0x33, 16);
    std::memset(p.u.Tkip.TxMic, 0x44, 8);
    std::memset(p.u.Tkip.RxMic, 0x55, 8);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 2, 0x02, 48, &p, 0, 0), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 1u);
    ExpectHead(sent[0], 1, 0, kAp, 2, 2, 32, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].begin() + 32), Bytes(16, 0x33));
    EXPECT_EQ(Bytes(sent[0].begin() + 32, sent[0].begin() + 40), Bytes(8, 0x44));
    EXPECT_EQ(Bytes(sent[0].begin() + 40, sent[0].begin() + 48), Bytes(8, 0x55));
    // A MIC key length other than 16 is refused and nothing is sent.
    ClearSent();
    p.u.Tkip.MicKeyLength = 8;
    EXPECT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 2, 0x02, 48, &p, 0, 0), static_cast<NTSTATUS>(0xC0010015));
    EXPECT_TRUE(KeyPayloads().empty());
}

TEST_P(KeyTest, Gcmp256SendsAllThirtyTwoKeyBytes)
{
    const KEY_PARAMS p = Params(32, 0x80);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 1, 0x09, 48, &p, 0, 0), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 1u);
    ExpectHead(sent[0], 1, 0, kAp, 12, 1, 32, group_->WlanIdx);
    for (ULONG i = 0; i < 32; ++i) {
        EXPECT_EQ(sent[0][16 + i], 0x80 + i) << i;
    }
}

TEST_P(KeyTest, LengthsTheCipherDoesNotAcceptAreRefusedWithoutACommand)
{
    struct Case {
        ULONG cipher;
        ULONG keyIndex;
        ULONG length;  // the KEY_PARAMS key length, or the WEP key length
        UCHAR remove;
        NTSTATUS status;
        size_t commands;
    } cases[] = {
        {0x04, 1, 15, 0, static_cast<NTSTATUS>(0xC0010015), 0},  // CCMP not 16
        {0x04, 1, 15, 1, STATUS_SUCCESS, 1},                     // removal: any length, length 0 kept
        {0x09, 1, 16, 0, static_cast<NTSTATUS>(0xC0010015), 0},  // GCMP-256 not 32
        {0x06, 4, 32, 0, static_cast<NTSTATUS>(0xC0010015), 0},  // BIP not 16
        {0x01, 0, 13, 0, static_cast<NTSTATUS>(0xC0010015), 0},  // WEP-40 of 13 bytes
        {0x05, 0, 5, 0, static_cast<NTSTATUS>(0xC0010015), 0},   // WEP-104 of 5 bytes
        {0x101, 0, 7, 0, static_cast<NTSTATUS>(0xC0010015), 0},  // WEP of 7 bytes
        {0x04, 4, 15, 0, static_cast<NTSTATUS>(0xC0010015), 0},  // integrity index, CCMP not 16
    };
    for (const Case& c : cases) {
        ClearSent();
        KEY_PARAMS p = Params(c.length, 1);
        const bool wep = c.cipher == 0x01 || c.cipher == 0x05 || c.cipher == 0x101;
        EXPECT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, c.keyIndex, c.cipher, wep ? c.length : 48,
                                 wep ? static_cast<const void*>(p.u.Key) : &p, c.remove, 0),
                  c.status)
            << std::hex << c.cipher << " " << c.length;
        EXPECT_EQ(KeyPayloads().size(), c.commands) << std::hex << c.cipher;
    }
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[1].KeyLen, 0) << "a removal stores key length 0";
}

TEST_P(KeyTest, BipKeyOfIndexOneIsKeptUnderIndexFourAndSentOnAProtectedLink)
{
    // Protection-capable on both sides: the OS's connect task with protection enabled, and the access
    // point announcing MFPC (0x0080) in its RSN capabilities.
    ASSERT_NO_FATAL_FAILURE(ProtectedConnect(0x0080));
    EXPECT_EQ(adapter_->StaConnect.MfpByte & 0x80, 0x80) << "the station is protection-capable";
    EXPECT_EQ(port0_->Mlme.Cntl.RsnCapability, 0x0080) << "the access point's RSN capabilities";
    ASSERT_EQ(port0_->Mlme.UnicastCipher, 0x04u);  // the OS's pairwise cipher, CCMP
    ClearSent();
    const KEY_PARAMS p = Params(16, 0x60);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 1, 0x06, 28, &p, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 4);
    EXPECT_EQ(adapter_->Keys.Bip.Key[0][0], 0x60);
    EXPECT_EQ(adapter_->Keys.Bip.Ipn[0][0], 0x21);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 1u);
    ExpectHead(sent[0], 1, 0, kAp, 6, 4, 16, group_->WlanIdx);
    // Without MFPC on both sides the integrity key stays in the driver: the OS connects again to the
    // access point, which now announces no RSN capabilities.
    ASSERT_NO_FATAL_FAILURE(ProtectedConnect(0));
    EXPECT_EQ(port0_->Mlme.Cntl.RsnCapability, 0);
    ClearSent();
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 5, 0x06, 28, &p, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 5);
    EXPECT_TRUE(KeyPayloads().empty());
}

// The peer a group key's command names: the port's BSSID, except for an integrity key (cipher code
// 6) on an adapter whose "OpMode" is 1, which keeps the address the OS gave (here the all-zero one).
TEST_P(KeyTest, OnlyAnIntegrityKeyInOpModeOneKeepsTheGivenPeer)
{
    struct Row {
        uint32_t opMode;
        ULONG cipher;
        ULONG keyIndex;
        UCHAR firmwareCipher;
        const UCHAR* peer;
    };
    const Row rows[] = {
        {0, 0x06, 4, 6, kAp},    // integrity key
        {1, 0x06, 4, 6, kZero},  // integrity key, "OpMode" 1
        {1, 0x04, 1, 4, kAp},    // CCMP group key, "OpMode" 1
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "OpMode " << r.opMode << ", cipher " << r.cipher);
        ASSERT_NO_FATAL_FAILURE(ProtectedConnect(0x0080, r.opMode));
        ClearSent();
        const KEY_PARAMS p = Params(16, 0x60);
        ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, r.keyIndex, r.cipher, r.cipher == 0x06 ? 28 : 48, &p, 0, 0), STATUS_SUCCESS);
        const auto sent = KeyPayloads();
        ASSERT_EQ(sent.size(), 1u);
        ExpectHead(sent[0], 1, 0, r.peer, r.firmwareCipher, static_cast<UCHAR>(r.keyIndex), 16, group_->WlanIdx);
    }
}

// The access point's EAPOL-Key frame of an RC4 key descriptor (802.1X with dynamic WEP keys) whose
// key index byte (the frame's 64th byte) is `keyIndexByte`, through the data step of the port's chip
// generation as the receive ring hands it over.
class WepKeyTest : public KeyTest {
protected:
    BOOLEAN ReceiveRc4KeyFrame(UCHAR keyIndexByte, size_t length = 64 + 16 + 13)
    {
        std::vector<uint8_t> frame(length, 0);
        frame[0] = 0x08;  // data, from the distribution system
        frame[1] = 0x02;
        std::memcpy(&frame[4], port0_->MacAddress, 6);
        std::memcpy(&frame[10], kAp, 6);
        std::memcpy(&frame[16], kAp, 6);
        const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E};
        std::memcpy(&frame[24], llc, sizeof(llc));
        if (length > 33) {
            frame[32] = 1;  // EAPOL version 1, type 3 (EAPOL-Key)
            frame[33] = 3;
        }
        if (length > 36) {
            frame[36] = 1;  // RC4 key descriptor
        }
        if (length > 63) {
            frame[63] = keyIndexByte;
        }
        sim::chip::RxdFields f;
        f.wlanIndex = ap_->WlanIdx;
        f.bssIndex = port0_->BssIndex;
        const bool third = GetParam() == kThirdGen;
        buffer_ = sim::chip::BuildRxFrame(third ? sim::chip::RxdGeneration::Third : sim::chip::RxdGeneration::Second,
                                          f, frame);
        buffer_.resize(4096);
        record_ = RX_DMAQ_DESC{};
        record_.BufferSize = 4096;
        record_.BufferVa = buffer_.data();
        record_.ReceivedLength = static_cast<ULONG>(buffer_[0] | (buffer_[1] << 8));
        EXPECT_TRUE(HalRxdParse(adapter_.get(), &record_, HalDescGeneration(adapter_.get())));
        const CHAR rssi[3] = {};
        return third ? Arvel3xRecvProcessDataPkt(adapter_.get(), port0_, &record_, rssi)
                     : Qz3501RecvProcessDataPkt(adapter_.get(), port0_, &record_, rssi);
    }
    std::vector<uint8_t> buffer_;
    RX_DMAQ_DESC record_{};
};

TEST_P(WepKeyTest, StaticWepKeyIsSentPairwiseAndGroupUntilTheReceivePathSawItKeyMapping)
{
    // The OS's open connection with WEP.
    ASSERT_NO_FATAL_FAILURE(OsConnect(DOT11_AUTH_ALGO_80211_OPEN, DOT11_CIPHER_ALGO_WEP, 0, {}));
    const UCHAR wep[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 0, 0x101, 5, wep, 0, 0), STATUS_SUCCESS);
    auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 1, 1, kAp, 1, 0, 5, ap_->WlanIdx);
    ExpectHead(sent[1], 1, 0, kAp, 1, 0, 5, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].begin() + 21), Bytes(wep, wep + 5));
    ClearSent();
    const UCHAR wep104[13] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // A key frame one byte short of its key index byte, and one for key index 1, change nothing of index 0.
    (void)ReceiveRc4KeyFrame(0x80, 63);
    (void)ReceiveRc4KeyFrame(0x81);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 0, 0x05, 13, wep104, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(KeyPayloads().size(), 2u);
    ClearSent();
    // The access point's key frame marks key index 0 key-mapping (bit 7): the key goes once, pairwise,
    // for the access point.
    (void)ReceiveRc4KeyFrame(0x80);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 0, 0x05, 13, wep104, 0, 0), STATUS_SUCCESS);
    sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 1u);
    ExpectHead(sent[0], 1, 1, kAp, 5, 0, 13, ap_->WlanIdx);
    ClearSent();
    // A later key frame for index 0 without the bit makes it a shared key again.
    (void)ReceiveRc4KeyFrame(0x00);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 0, 0x05, 13, wep104, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(KeyPayloads().size(), 2u);
}

TEST_P(KeyTest, AnUnknownCipherIsSentAsCipherZeroWithoutKeyBytes)
{
    const UCHAR raw[16] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 3, 0x80000000u, 16, raw, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[3].CipherAlg, 0);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 1u);
    ExpectHead(sent[0], 1, 0, kAp, 0, 3, 0, group_->WlanIdx);
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].end()), Bytes(48, 0));
}

TEST_P(KeyTest, RemovingEveryKeySendsRemovalsAndClearsTheSlotsAndTheBipCopy)
{
    const KEY_PARAMS pairwise = Params(16, 0xA0);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kAp, 0, 0x04, 48, &pairwise, 0, 1), STATUS_SUCCESS);
    const KEY_PARAMS group = Params(16, 0x10);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 2, 0x04, 48, &group, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 5, 0x04, 48, &group, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Keys.Bip.Key[1][0], 0x10);
    ClearSent();
    ASSERT_EQ(MlmeInfoWPARemoveAllKeys(adapter_.get(), port0_), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 0, 1, kAp, 4, 0, 16, ap_->WlanIdx);
    ExpectHead(sent[1], 0, 0, kAp, 4, 2, 16, group_->WlanIdx);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(port0_->Keys.SharedKey.Slot[i].CipherAlg, 0) << i;
        EXPECT_EQ(port0_->Keys.SharedKey.Slot[i].KeyLen, 0) << i;
    }
    EXPECT_EQ(adapter_->Keys.Bip.Key[1][0], 0);
    EXPECT_EQ(MlmeInfoFindKeyMappingKey(adapter_.get(), port0_, kAp), 0u);
}

// The port's key table the transmit paths read: per key index the slot's cipher code (1 WEP64, 2
// WEP128, 3 TKIP, 4 AES, 12 GCMP-256) and a valid byte, written with the slot and cleared with it.
TEST_P(KeyTest, TheTransmitKeyTableFollowsEveryKeyOfIndexZeroToThree)
{
    struct Row {
        ULONG cipher;
        ULONG keyIndex;
        UCHAR pairwise;
        UCHAR remove;
        UCHAR code;   // the key table's cipher byte afterwards
        UCHAR valid;  // its valid byte
    } rows[] = {
        {0x04, 0, 1, 0, 4, 1},    // pairwise CCMP: key 0
        {0x04, 1, 0, 0, 4, 1},    // group CCMP: key 1
        {0x09, 2, 0, 0, 12, 1},   // group GCMP-256
        {0x02, 3, 0, 0, 3, 1},    // group TKIP
        {0x04, 1, 0, 1, 0, 0},    // a removal clears its key
        {0x101, 3, 0, 0, 1, 1},   // WEP of 5 bytes: WEP64
        {0x101, 2, 0, 0, 2, 1},   // WEP of 13 bytes: WEP128
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "cipher " << r.cipher << " index " << r.keyIndex);
        KEY_PARAMS p = Params(r.cipher == 0x09 ? 32 : 16, 0x30);
        p.u.Tkip.MicKeyLength = 16;  // read for TKIP only
        const bool wep = r.cipher == 0x101;
        const ULONG wepLength = r.keyIndex == 3 ? 5 : 13;
        ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, r.pairwise ? kAp : kZero, r.keyIndex, r.cipher,
                                 wep ? wepLength : 48, wep ? static_cast<const void*>(p.u.Key) : &p, r.remove, r.pairwise),
                  STATUS_SUCCESS);
        EXPECT_EQ(port0_->PortKeyCipher[r.keyIndex], r.code);
        EXPECT_EQ(port0_->Xmit.KeyValid[r.keyIndex], r.valid);
    }
    // An index above 3 (an integrity key) leaves the table alone.
    const KEY_PARAMS bip = Params(16, 0x60);
    const UCHAR before[4] = {port0_->PortKeyCipher[0], port0_->PortKeyCipher[1], port0_->PortKeyCipher[2], port0_->PortKeyCipher[3]};
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 4, 0x04, 48, &bip, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(before, port0_->PortKeyCipher, 4), 0);
    // Removing every key empties the table.
    ASSERT_EQ(MlmeInfoWPARemoveAllKeys(adapter_.get(), port0_), STATUS_SUCCESS);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(port0_->PortKeyCipher[i], 0) << i;
        EXPECT_EQ(port0_->Xmit.KeyValid[i], 0) << i;
    }
}

TEST_P(KeyTest, DefaultKeyIdGoesToTheFirmwareAndTheAdapterKeyIdByte)
{
    // The OS's default key id property, key id 2.
    WDI_DEFAULT_KEY_ID_PARAMETERS id{};
    id.KeyId = 2;
    kshim::host::WdiRequest r = kshim::host::NewWdiRequest(31, kshim::host::WdiMessage(0, 1), 0);
    WIFIREQUEST request = kshim::host::WdiRequestHandle(r);
    ASSERT_EQ(WdiPropertySetDefaultKeyId(adapter_.get(), request, &id), STATUS_SUCCESS);
    WifiRequestComplete(request, STATUS_SUCCESS, 0);
    RunCallbacks();
    EXPECT_EQ(port0_->Xmit.DefaultKeyIndex, 2);
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 2);
    if (GetParam() == kSecondGen) {
        const auto sent = Legacy();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cmdId, 0x08);
        EXPECT_EQ(sent[0].payload, (Bytes{0, 2, ap_->WlanIdx, 1}));
    } else {
        const auto sent = Unified();
        ASSERT_EQ(sent.size(), 1u);
        const auto* tlv = sent[0].Find(0x18);
        ASSERT_NE(tlv, nullptr);
        EXPECT_EQ(tlv->value[0], 2);
        EXPECT_EQ(tlv->value[1], 1);
    }
}

TEST_P(KeyTest, RestoreReinstallsSavedCcmpKeysAndNothingForGcmp)
{
    // The OS's add-keys request installs a CCMP pairwise and group key and saves them.
    ASSERT_EQ(AddKeys({{0x04, 1, 0, Seq(16, 0x70), kRsc}, {0x04, 2, 2, Seq(16, 0x30), kRsc}}), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Keys.Saved.Cipher, 0x04u);
    ASSERT_EQ(adapter_->Keys.Saved.GroupKeyIndex, 2);
    ClearSent();
    ASSERT_EQ(MlmeRestoreKey(adapter_.get(), port0_, ap_), STATUS_SUCCESS);
    auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 2u);
    ExpectHead(sent[0], 1, 1, kAp, 4, 0, 16, ap_->WlanIdx);
    ExpectHead(sent[1], 1, 0, kAp, 4, 2, 16, group_->WlanIdx);
    EXPECT_EQ(sent[0][16], 0x70);
    EXPECT_EQ(sent[1][16], 0x30);
    // A GCMP-256 group key saved after them: the restore installs nothing.
    ASSERT_EQ(AddKeys({{0x09, 2, 1, Seq(32, 0x40), kRsc}}), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->Keys.Saved.Cipher, 0x09u);
    ClearSent();
    EXPECT_EQ(MlmeRestoreKey(adapter_.get(), port0_, ap_), STATUS_SUCCESS);
    EXPECT_TRUE(KeyPayloads().empty());
}

// A removal leaves the slot's address with key length 0: no key-mapping key for that address until a
// key of some length is added for it.
TEST_P(KeyTest, KeyMappingLookupIgnoresASlotOfLengthZero)
{
    const KEY_PARAMS p = Params(16, 0x50);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kAp, 1, 0x04, 48, &p, 1, 1), STATUS_SUCCESS);
    ASSERT_EQ(Bytes(port0_->Keys.SharedKey.Slot[1].Addr, port0_->Keys.SharedKey.Slot[1].Addr + 6), Bytes(kAp, kAp + 6));
    ASSERT_EQ(port0_->Keys.SharedKey.Slot[1].KeyLen, 0);
    EXPECT_EQ(MlmeInfoFindKeyMappingKey(adapter_.get(), port0_, kAp), 0u);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kAp, 2, 0x04, 48, &p, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(port0_->Keys.SharedKey.Slot[2].KeyLen, 16);
    EXPECT_EQ(MlmeInfoFindKeyMappingKey(adapter_.get(), port0_, kAp), 1u);
    EXPECT_EQ(MlmeInfoFindKeyMappingKey(adapter_.get(), port0_, kZero), 0u);
    EXPECT_EQ(MlmeInfoFindKeyMappingKey(adapter_.get(), nullptr, kAp), 0u);
}

// A key given with the all-zero address belongs to the group entry, also when it comes flagged
// pairwise: the group entry takes it (its own record and cipher), the access point's entry does not,
// and the shared slot keeps it as a pairwise key.
TEST_P(KeyTest, AZeroAddressPairwiseKeyGoesToTheGroupEntry)
{
    const KEY_PARAMS p = Params(16, 0x50);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 1, 0x04, 48, &p, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[1].KeyKind, 1);
    EXPECT_EQ(group_->OsCipher, 0x04u);
    EXPECT_EQ(group_->PairwiseKey.KeyLen, 16);
    EXPECT_EQ(group_->PairwiseKey.Key[0], 0x50);
    EXPECT_EQ(ap_->PairwiseKey.KeyLen, 0);
    EXPECT_NE(ap_->OsCipher, 0x04u);
}

// An open WEP connection of the station port (the OS's connect task: algorithm 1, cipher WEP) whose
// default key 1 is in: its link down removes the key from the firmware (an add byte of 0 for key index
// 1, the group key of the BSS) and empties the slot.
TEST_P(KeyTest, AWepLinkDownRemovesTheSharedKeyFromTheFirmware)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
    ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);  // as the MLME core's start builds it
    ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), 1, DOT11_CIPHER_ALGO_WEP, 0, "home"), STATUS_SUCCESS);
    const UCHAR wep104[13] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 1, DOT11_CIPHER_ALGO_WEP, 13, wep104, 0, 0), STATUS_SUCCESS);
    ASSERT_NE(port0_->Keys.SharedKey.Slot[1].CipherAlg, 0);
    MlmeCntLinkUp(port0_, 1);
    ASSERT_NE(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    RunCallbacks();
    ClearSent();
    ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
    RunCallbacks();
    std::vector<Bytes> removals;
    for (const Bytes& p : KeyPayloads()) {
        if (p.size() >= 64 && p[0] == 0) {
            removals.push_back(p);
        }
    }
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0][1], 0) << "a group key";
    EXPECT_EQ(removals[0][12], 1) << "key index 1";
    EXPECT_EQ(port0_->Keys.SharedKey.Slot[1].CipherAlg, 0);
}

// A Wi-Fi Direct client port's keys are removed under the WLAN index of its group owner's entry, the
// one they were installed under, not under the index of the port's access-point role.
TEST_P(KeyTest, AWifiDirectClientsKeysAreRemovedUnderItsGroupOwnersIndex)
{
    static constexpr UCHAR kOwner[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x01};
    MP_PORT* client = CreatePort(1, 32);
    ASSERT_NO_FATAL_FAILURE(Associate(client, kOwner));
    const UCHAR owner = P2pGetClientWcid(adapter_.get(), client);
    ASSERT_LT(owner, 20);
    ASSERT_NE(owner, MlmeSyncGetWlanIdxByRoleType(client, MAC_ENTRY_KIND_PEER));
    const KEY_PARAMS p = Params(16, 0x90);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), client, kOwner, 0, 0x04, 48, &p, 0, 1), STATUS_SUCCESS);
    ClearSent();
    ASSERT_EQ(MlmeInfoWPARemoveAllKeys(adapter_.get(), client), STATUS_SUCCESS);
    const auto sent = KeyPayloads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0) << "a removal";
    EXPECT_EQ(sent[0][1], 1) << "pairwise";
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 10), Bytes(kOwner, kOwner + 6));
    EXPECT_EQ(sent[0][14], owner);
    EXPECT_EQ(client->Keys.SharedKey.Slot[0].CipherAlg, 0);
}

// Every key added writes the "Add Key" event-log record, whose one byte is the pairwise flag.
TEST_P(KeyTest, EachAddedKeyIsLoggedWithItsPairwiseFlag)
{
    kshim::host::ErrorLogClear();
    // The device object and "EnableSystemEventLog" 1, as the driver's device add leaves them
    // (EvtDriverDeviceAdd): this fixture's device is a plain framework device the driver did not add.
    adapter_->Fdo = WdfDeviceWdmGetDeviceObject(adapter_->Device);
    adapter_->EnableSystemEventLog = 1;
    const KEY_PARAMS p = Params(16, 0x70);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kAp, 0, 0x04, 48, &p, 0, 1), STATUS_SUCCESS);
    ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port0_, kZero, 1, 0x04, 48, &p, 0, 0), STATUS_SUCCESS);
    std::vector<UCHAR> flags;
    for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
        if (e.errorCode == 0x4002040Fu) {
            ASSERT_FALSE(e.dumpData.empty());
            flags.push_back(e.dumpData[0]);
        }
    }
    EXPECT_EQ(flags, (std::vector<UCHAR>{1, 0})) << "the pairwise key, then the group key";
}

// A pairwise key of index 0 to 3 on a Wi-Fi Direct group owner's or client's port gives the peer's
// entry the cipher and length of its shared slot, as on a station port: the transmit path encrypts
// the peer's frames with the entry's cipher.
TEST_P(KeyTest, AWifiDirectPortsPairwiseKeyGivesThePeersEntryItsCipher)
{
    static constexpr UCHAR kPeer[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x02};
    const struct {
        ULONG number, type;
    } rows[] = {{1, WFD_GO}, {2, WFD_CLIENT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        MP_PORT* port = CreatePort(row.number, row.type == WFD_GO ? 16 : 32);
        PMAC_TABLE_ENTRY peer = MacTableInsertEntry(adapter_.get(), port, kPeer, TRUE);
        ASSERT_NE(peer, nullptr);
        const KEY_PARAMS p = Params(16, 0x30);
        ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port, kPeer, 0, 0x04, 48, &p, 0, 1), STATUS_SUCCESS);
        EXPECT_EQ(peer->PairwiseKey.CipherAlg, 4);
        EXPECT_EQ(peer->PairwiseKey.KeyLen, 16);
        EXPECT_EQ(peer->PairwiseKey.Key[0], 0x30);
    }
}

// Every key command names the BSS of the port the key belongs to and the station entry it is for: a
// Wi-Fi Direct client's and a group owner's keys go out under their own port's BSS index, not the
// station port's 0; an install carries add 1 and the key bytes, a removal add 0 and length 0.
TEST_P(KeyTest, EachKeyCommandNamesItsPortsBssAndTheKeysStationEntry)
{
    static constexpr UCHAR kOwner[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x01};
    static constexpr UCHAR kClient[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x02};
    MP_PORT* client = CreatePort(1, 32);
    ASSERT_NO_FATAL_FAILURE(Associate(client, kOwner));
    MP_PORT* owner = CreatePort(2, 16);
    PMAC_TABLE_ENTRY clientOfOwner = MacTableInsertEntry(adapter_.get(), owner, kClient, TRUE);
    ASSERT_NE(clientOfOwner, nullptr);
    const PMAC_TABLE_ENTRY ownerOfClient = MlmeSyncMacTabMatchedWlanIdx(client, P2pGetClientWcid(adapter_.get(), client));
    ASSERT_NE(ownerOfClient, nullptr);
    const PMAC_TABLE_ENTRY clientGroup = MlmeSyncMacTabMatchedRoleType(client, MAC_ENTRY_KIND_OWN_BSS);
    ASSERT_NE(clientGroup, nullptr);
    // Three BSS indexes apart: a command naming the wrong one is seen.
    ASSERT_NE(client->BssIndex, port0_->BssIndex);
    ASSERT_NE(owner->BssIndex, port0_->BssIndex);
    ASSERT_NE(owner->BssIndex, client->BssIndex);
    struct Row {
        const char* what;
        MP_PORT* port;
        const UCHAR* peer;  // the OS's peer address (the all-zero one for a group key)
        UCHAR pairwise;
        UCHAR remove;
        ULONG keyIndex;
        const UCHAR* commandPeer;  // the peer the command names
        PMAC_TABLE_ENTRY entry;    // whose WLAN index the command names
    };
    const Row rows[] = {
        {"station, pairwise", port0_, kAp, 1, 0, 0, kAp, ap_},
        {"station, group removal", port0_, kZero, 0, 1, 2, kAp, group_},
        {"client, pairwise", client, kOwner, 1, 0, 0, kOwner, ownerOfClient},
        {"client, group", client, kZero, 0, 0, 1, kOwner, clientGroup},
        {"client, pairwise removal", client, kOwner, 1, 1, 3, kOwner, ownerOfClient},
        {"group owner, pairwise", owner, kClient, 1, 0, 0, kClient, clientOfOwner},
        {"group owner, pairwise removal", owner, kClient, 1, 1, 2, kClient, clientOfOwner},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ClearSent();
        const KEY_PARAMS p = Params(16, 0xC0);
        ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), r.port, r.peer, r.keyIndex, 0x04, 48, &p, r.remove, r.pairwise),
                  STATUS_SUCCESS);
        const auto sent = KeyPayloads();
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& c = sent[0];
        EXPECT_EQ(c[0], r.remove ? 0 : 1) << "add";
        EXPECT_EQ(c[1], r.pairwise) << "pairwise";
        EXPECT_EQ(c[2], r.pairwise) << "pairwise";
        EXPECT_EQ(Bytes(c.begin() + 4, c.begin() + 10), Bytes(r.commandPeer, r.commandPeer + 6));
        EXPECT_EQ(c[10], r.port->BssIndex) << "BSS index";
        EXPECT_EQ(c[11], 4) << "CCMP";
        EXPECT_EQ(c[12], r.keyIndex) << "key index";
        EXPECT_EQ(c[13], r.remove ? 0 : 16) << "length";
        EXPECT_EQ(c[14], r.entry->WlanIdx) << "the station entry";
        EXPECT_EQ(c[16], r.remove ? 0 : 0xC0) << "the key's first byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, KeyTest, ::testing::Values(kSecondGen, kThirdGen), qzltest::ChipName);
INSTANTIATE_TEST_SUITE_P(Generations, WepKeyTest, ::testing::Values(kSecondGen, kThirdGen), qzltest::ChipName);

}  // namespace
}  // namespace sectest
