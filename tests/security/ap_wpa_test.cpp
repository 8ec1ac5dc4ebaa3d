// The access point's own security: the WPA and RSN element bodies it advertises for each
// authentication algorithm and cipher, the firmware authentication mode, and the checks of a
// station's WPA or RSN element against the advertised ones (elements built here, each in a buffer of
// exactly its length so that a read past it is an address error).
#include "connect/assoc_fixture.h"

#include "Common/ap/apwpa.h"
#include "Common/qzcmd_services.h"
#include "Common/recv.h"
#include "chip/rx_build.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_desc.h"
#include "platform/ndiscommon/dmaq_rx.h"

namespace assoctest {
namespace {

const UCHAR kStation[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x07};

// Suites written out, so the rows read like the elements.
const Bytes kWpaTkip = {0x00, 0x50, 0xF2, 0x02};
const Bytes kWpaCcmp = {0x00, 0x50, 0xF2, 0x04};
const Bytes kWpa8021x = {0x00, 0x50, 0xF2, 0x01};
const Bytes kWpaPsk = {0x00, 0x50, 0xF2, 0x02};
const Bytes kRsnTkip = {0x00, 0x0F, 0xAC, 0x02};
const Bytes kRsnCcmp = {0x00, 0x0F, 0xAC, 0x04};
const Bytes kRsn8021x = {0x00, 0x0F, 0xAC, 0x01};
const Bytes kRsnPsk = {0x00, 0x0F, 0xAC, 0x02};
const Bytes kWpaPrefix = {0x00, 0x50, 0xF2, 0x01};

Bytes WpaBody(const Bytes& group, const std::vector<Bytes>& pairwise, const Bytes& akm)
{
    Bytes b = Cat({kWpaPrefix, Le16(1), group, Le16(static_cast<unsigned>(pairwise.size()))});
    for (const Bytes& p : pairwise) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return Cat({b, Le16(1), akm, Le16(0)});
}
Bytes RsnBody(const Bytes& group, const std::vector<Bytes>& pairwise, const Bytes& akm)
{
    Bytes b = Cat({Le16(1), group, Le16(static_cast<unsigned>(pairwise.size()))});
    for (const Bytes& p : pairwise) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return Cat({b, Le16(1), akm, Le16(0)});
}
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
Bytes Element(UCHAR id, const Bytes& body) { return Cat({{id, static_cast<UCHAR>(body.size())}, body}); }

// What the three checks answered.
struct Result {
    bool group, pairwise, akm;
    bool operator==(const Result& o) const { return group == o.group && pairwise == o.pairwise && akm == o.akm; }
};
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{group " << r.group << ", pairwise " << r.pairwise << ", AKM " << r.akm << "}";
}


class ApWpa : public AssocTest {
protected:
    void SetUp() override
    {
        AssocTest::SetUp();
        ap_ = CreatePort(1, 1);
        const UCHAR bssid[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20};
        std::memcpy(ap_->MacAddress, bssid, 6);
        std::memcpy(ap_->Bssid, bssid, 6);
        ASSERT_EQ(MlmeSyncInitMacTab(ap_, 1), STATUS_SUCCESS);
        entry_ = MacTableInsertEntry(A(), ap_, kStation, TRUE);
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(MlmeSyncDeInitMacTab(ap_), STATUS_SUCCESS);
        AssocTest::TearDown();
    }

    // The access point advertises algorithm A with cipher K, as the OS's settings leave it.
    void Advertise(ULONG a, ULONG k)
    {
        ap_->Cfg.AuthAlgorithm = a;
        ap_->Cfg.PairwiseCipher = k;
        ApSetWpaRsnIE(A(), ap_, a, k);
    }
    Bytes Own(int i) const { return Bytes(ap_->ApWpa.Ie[i], ap_->ApWpa.Ie[i] + ap_->ApWpa.IeLength[i]); }

    // The three checks in their order on an element held in a buffer of exactly its size.
    Result Check(const Bytes& element)
    {
        auto held = std::make_unique<UCHAR[]>(element.size());
        std::memcpy(held.get(), element.data(), element.size());
        return {ApWpaCheckMcast(A(), ap_, held.get(), entry_) != FALSE,
                ApWpaCheckUcast(A(), ap_, held.get(), entry_) != FALSE,
                ApWpaCheckAuth(A(), ap_, held.get(), entry_) != FALSE};
    }

    MP_PORT* ap_ = nullptr;
    PMAC_TABLE_ENTRY entry_ = nullptr;
};

TEST_F(ApWpa, OwnElementBodiesFollowTheAlgorithmAndCipher)
{
    struct Row {
        ULONG a, k;
        Bytes first, second;
        ULONG cipherWord;
    };
    const Row rows[] = {
        {7, 4, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0}, {}, 4},
        {6, 2, RsnBody(kRsnTkip, {kRsnTkip}, kRsn8021x), {}, 2},
        {4, 4, WpaBody(kWpaCcmp, {kWpaCcmp}, kWpaPsk), {}, 4},
        {3, 2, WpaBody(kWpaTkip, {kWpaTkip}, kWpa8021x), {}, 2},
        {0x80000001, 0x80000000, WpaBody(kWpaTkip, {kWpaTkip, kWpaCcmp}, kWpaPsk),
         RsnBody(kRsnTkip, {kRsnTkip, kRsnCcmp}, kRsnPsk), 2},
        {0x80000000, 4, WpaBody(kWpaCcmp, {kWpaCcmp}, kWpa8021x), RsnBody(kRsnCcmp, {kRsnCcmp}, kRsn8021x), 4},
        {7, 0x80000000, RsnBody(kRsnTkip, {kRsnTkip, kRsnCcmp}, kRsnPsk), {}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "A 0x" << std::hex << r.a << " K 0x" << r.k);
        // The longest bodies first: what a row leaves past its own bodies must be cleared.
        Advertise(0x80000001, 0x80000000);
        Advertise(r.a, r.k);
        EXPECT_EQ(Own(0), r.first);
        EXPECT_EQ(Own(1), r.second);
        EXPECT_EQ(ap_->CipherSetting, r.cipherWord);
        // The rest of each buffer is cleared.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Bytes(ap_->ApWpa.Ie[i] + ap_->ApWpa.IeLength[i], ap_->ApWpa.Ie[i] + 90),
                      Bytes(90 - ap_->ApWpa.IeLength[i], 0));
        }
    }
}

TEST_F(ApWpa, AlgorithmsOutsideWpaAndRsnLeaveTheBuffers)
{
    for (ULONG a : {1u, 2u, 8u, 9u}) {
        SCOPED_TRACE(a);
        Advertise(0x80000001, 0x80000000);  // both bodies in use
        const Bytes before = Own(0);
        const Bytes secondBefore = Own(1);
        ASSERT_FALSE(secondBefore.empty());
        ApSetWpaRsnIE(A(), ap_, a, 4);
        EXPECT_EQ(Own(0), before);
        EXPECT_EQ(Own(1), secondBefore);
    }
    // A WPA or RSN algorithm with a cipher of neither family has no element: both are cleared.
    ApSetWpaRsnIE(A(), ap_, 7, 1);
    EXPECT_EQ(ap_->ApWpa.IeLength[0], 0);
    EXPECT_EQ(ap_->ApWpa.IeLength[1], 0);
}

TEST_F(ApWpa, FirmwareAuthenticationMode)
{
    const std::pair<ULONG, UCHAR> rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6},
                                            {7, 7}, {8, 0}, {9, 0}, {0x80000001, 0}};
    for (const auto& [a, mode] : rows) {
        EXPECT_EQ(AuthModeToFwAuthMode(a), mode) << a;
    }
}

TEST_F(ApWpa, StationElementAgainstTheAdvertisedOne)
{
    struct Row {
        const char* what;
        ULONG a, k;
        Bytes element;
        Result result;
        ULONG authMode, cipher;  // what the entry records
    };
    const Row rows[] = {
        {"RSN PSK CCMP as advertised", 7, 4, Element(48, RsnBody(kRsnCcmp, {kRsnCcmp}, kRsnPsk)), {true, true, true}, 7, 4},
        {"RSN group TKIP", 7, 4, Element(48, RsnBody(kRsnTkip, {kRsnCcmp}, kRsnPsk)), {false, true, true}, 7, 4},
        {"RSN pairwise TKIP", 7, 4, Element(48, RsnBody(kRsnCcmp, {kRsnTkip}, kRsnPsk)), {true, false, true}, 7, 4},
        {"RSN 802.1X to a PSK network", 7, 4, Element(48, RsnBody(kRsnCcmp, {kRsnCcmp}, kRsn8021x)),
         {true, true, false}, 7, 4},
        {"WPA PSK TKIP as advertised", 4, 2, Element(221, WpaBody(kWpaTkip, {kWpaTkip}, kWpaPsk)), {true, true, true}, 4, 2},
        {"RSN element to a WPA network", 4, 2, Element(48, RsnBody(kRsnTkip, {kRsnTkip}, kRsnPsk)),
         {false, false, false}, 4, 2},
        {"mixed: WPA with TKIP", 0x80000001, 0x80000000, Element(221, WpaBody(kWpaTkip, {kWpaTkip}, kWpaPsk)),
         {true, true, true}, 4, 2},
        {"mixed: WPA with CCMP", 0x80000001, 0x80000000, Element(221, WpaBody(kWpaTkip, {kWpaCcmp}, kWpaPsk)),
         {true, true, true}, 4, 4},
        {"mixed: RSN with CCMP", 0x80000001, 0x80000000, Element(48, RsnBody(kRsnTkip, {kRsnCcmp}, kRsnPsk)),
         {true, true, true}, 7, 4},
        {"mixed: RSN with TKIP", 0x80000000, 0x80000000, Element(48, RsnBody(kRsnTkip, {kRsnTkip}, kRsn8021x)),
         {true, true, true}, 6, 2},
        {"mixed: RSN with GCMP", 0x80000001, 0x80000000,
         Element(48, RsnBody(kRsnTkip, {{0x00, 0x0F, 0xAC, 0x08}}, kRsnPsk)), {true, false, true}, 7, 0x80000000},
        // 15 bytes: the group suite is there, the pairwise check wants 16, the AKM lies beyond.
        {"RSN of 15 bytes", 7, 4, Element(48, Head(RsnBody(kRsnCcmp, {kRsnCcmp}, kRsnPsk), 15)),
         {true, false, false}, 7, 4},
        // 16 to 21 bytes of WPA: the pairwise suite fits, the AKM suite at 20 does not.
        {"WPA of 18 bytes", 4, 2, Element(221, Head(WpaBody(kWpaTkip, {kWpaTkip}, kWpaPsk), 18)),
         {true, true, false}, 4, 2},
        {"WPA of 6 bytes", 4, 2, Element(221, Cat({kWpaPrefix, Le16(1)})), {false, false, false}, 4, 2},
        {"RSN of 5 bytes", 7, 4, Element(48, {1, 0, 0x00, 0x0F, 0xAC}), {false, false, false}, 7, 4},
        {"vendor element of another OUI", 4, 2, Element(221, Cat({{0x00, 0x50, 0xF2, 0x04}, Bytes(20, 0)})),
         {false, false, false}, 4, 2},
        {"another element", 7, 4, Element(50, RsnBody(kRsnCcmp, {kRsnCcmp}, kRsnPsk)), {false, false, false}, 7, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Advertise(r.a, r.k);
        entry_->AuthMode = 0xDEAD;
        entry_->CipherMode = 0xDEAD;
        EXPECT_EQ(Check(r.element), r.result);
        EXPECT_EQ(entry_->AuthMode, r.authMode);
        EXPECT_EQ(entry_->CipherMode, r.cipher);
    }
}

// The receive replay check reads the sender's own authentication mode: an access point's RSN
// station (WPA2 alone, or WPA and WPA2 side by side) has its replayed packet numbers dropped, a WPA
// station of the mixed access point is not checked.
TEST_F(ApWpa, TheReplayCheckFollowsTheStationsOwnAuthentication)
{
    struct Row {
        const char* what;
        ULONG a, k;
        Bytes element;
        ULONG replayVerdict;  // of a packet number that came before
    };
    const Row rows[] = {
        {"WPA2-PSK", 7, 4, Element(48, RsnBody(kRsnCcmp, {kRsnCcmp}, kRsnPsk)), 0},
        {"mixed, an RSN station", 0x80000001, 0x80000000, Element(48, RsnBody(kRsnTkip, {kRsnCcmp}, kRsnPsk)), 0},
        {"mixed, a WPA station", 0x80000001, 0x80000000, Element(221, WpaBody(kWpaTkip, {kWpaTkip}, kWpaPsk)), 1},
    };
    ULONG64 base = 0;
    for (const USHORT chip : {USHORT{0x3502}, USHORT{0x3602}}) {
        // The chip's registration as the bring-up runs it for the PCI device id its configuration read
        // gives (this fixture's device has no chip to read it from).
        A()->DeviceId = chip;
        HalRegisterChip(A());
        ASSERT_EQ(A()->HalInfo.ChipCode, chip);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << chip << " " << r.what);
            Advertise(r.a, r.k);
            ASSERT_EQ(Check(r.element), (Result{true, true, true}));
            // A protected QoS data frame of the station to the access point, TID 0.
            const Bytes frame = Cat({{0x88, 0x41, 0, 0}, Bytes(ap_->Bssid, ap_->Bssid + 6), Bytes(kStation, kStation + 6),
                                     Bytes(ap_->Bssid, ap_->Bssid + 6), {0x10, 0x00, 0x00, 0x00}, Bytes(16, 0x5A)});
            sim::chip::RxdFields fields;
            fields.wlanIndex = entry_->WlanIdx;
            std::vector<uint8_t> buffer = sim::chip::BuildRxFrame(
                chip == 0x3502 ? sim::chip::RxdGeneration::Second : sim::chip::RxdGeneration::Third, fields, frame);
            buffer.resize(4096);
            RX_DMAQ_DESC record{};
            record.BufferSize = 4096;
            record.BufferVa = buffer.data();
            record.ReceivedLength = static_cast<ULONG>(buffer[0] | (buffer[1] << 8));
            ASSERT_TRUE(HalRxdParse(A(), &record, HalDescGeneration(A())));
            auto allowed = [&](ULONG64 pn) {
                return chip == 0x3502 ? Qz3501RecvCheckRxPktPnAllowed(A(), ap_, record.Frame, &record, pn, 0)
                                      : Arvel3xRecvCheckRxPktPnAllowed(A(), ap_, record.Frame, &record, pn, 0);
            };
            base += 0x100;  // above every number an earlier row gave
            EXPECT_EQ(allowed(base), 1u);
            EXPECT_EQ(allowed(base + 1), 1u);
            EXPECT_EQ(allowed(base + 1), r.replayVerdict) << "the same packet number again";
            EXPECT_EQ(allowed(base - 1), r.replayVerdict) << "an older one";
        }
    }
}

TEST_F(ApWpa, RefusedStationIsRemoved)
{
    ASSERT_EQ(MacTableLookup(A(), ap_, kStation), entry_);
    ApWpaDisassocPeer(A(), ap_, entry_, 19);
    EXPECT_EQ(MacTableLookup(A(), ap_, kStation), nullptr);
}

TEST_F(ApWpa, EapolPacketTypesToMessages)
{
    for (UCHAR type = 0; type < 8; ++type) {
        ULONG msg = 0xFF;
        const bool queued = ApWpaEapolMsgTypeSubst(type, &msg) != FALSE;
        EXPECT_EQ(queued, type <= 4) << static_cast<int>(type);
        EXPECT_EQ(msg, type <= 4 ? type : 0xFFu) << static_cast<int>(type);
    }
}

}  // namespace
}  // namespace assoctest
