// The receive checks on parsed records built the way the chip writes them: the older chip's
// descriptor-error matrix with its statistics, the duplicate history, the packet-number rule, the
// privacy exemption list and the A-MSDU subframe rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/recv.h"
#include "Common/recv_reorder.h"
#include "chip/rx_build.h"
#include "frames.h"
#include "hal/common/hal_desc.h"
#include "kshim/host/control.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdiproperty.h"
#include "shell/shell_fixture.h"
#include "support/join_steps.h"
#include "support/protected_link.h"
#include "Common/mlme/mlmeinfo.h"
#include "hal/chips/qz3404.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3602.h"
#include "kshim/host/registry.h"
#include "platform/wdi/ndiswdi.h"

namespace {

using sim::chip::BuildRxFrame;
using sim::chip::RxdFields;
using sim::chip::RxdGeneration;

using rxtest::Frame;
using rxtest::kOther;
constexpr const uint8_t* kOwn = rxtest::kOwn0;
constexpr const uint8_t* kAp = rxtest::kAp0;

class Checks : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }
    // Port 0 as the software control's set-up creates it, with the test frames' own address (the
    // installation's "NetworkAddress", taken by the configuration read and the first power-up's
    // address check); the older chip as the chip selection initialises it.
    void SetUp() override
    {
        ShellTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        port_ = CreateStationPort();
        ASSERT_NE(port_, nullptr);
        kshim::host::RegistrySetString("@device", "NetworkAddress", "02-11-22-33-44-00");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(NdisCommonInitCheckMacAddress(adapter_.get()), STATUS_SUCCESS);
        ASSERT_EQ(std::memcmp(port_->MacAddress, kOwn, 6), 0);
        SelectChip(0x3404);
        ASSERT_NO_FATAL_FAILURE(Link());
    }
    void TearDown() override
    {
        Ndis6CommonPortFreePrivacyExemptionList(port_);
        ShellTest::TearDown();
    }
    // The chip of this code as the chip selection initialises it (its descriptor and operations).
    void SelectChip(USHORT code)
    {
        MP_ADAPTER* a = adapter_.get();
        switch (code) {
        case 0x3404: QZ3404ChipInit(a); break;
        case 0x3502: QZ3502ChipInit(a); break;
        case 0x3602: QZ3602ChipInit(a); break;
        default: FAIL() << "no chip 0x" << std::hex << code;
        }
        ASSERT_EQ(a->HalInfo.ChipCode, code);
    }
    // Port 0 associated with the test frames' access point and linked, as the driver records a
    // connection: its BSSID is the access point's.
    void Link()
    {
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        pool_ = true;
        qzl_test::Associate(adapter_.get(), port_, kAp);
        ASSERT_EQ(std::memcmp(port_->Bssid, kAp, 6), 0);
    }
    // "RxCheckDupFrame" 1, taken by the configuration read into port 0's settings.
    void DuplicateCheckOn()
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"RxCheckDupFrame", 1}}));
        ASSERT_EQ(port_->Cfg.RxCheckDupFrame, 1);
    }
    // The OS's unicast cipher and the access point's pairwise key 0 of the key cipher code (0 none,
    // 1 WEP-40, 3 TKIP, 4 CCMP) as the key installation stores it.
    void Ciphers(ULONG osCipher, UCHAR keyCipher)
    {
        WdiSettUnicastCipherAlgorithm(adapter_.get(), port_, osCipher);
        ASSERT_EQ(port_->CipherSetting, osCipher);
        if (keyCipher == 0) {
            return;
        }
        (void)Peer(kAp);
        KEY_PARAMS params{};
        const UCHAR wep[5] = {1, 2, 3, 4, 5};
        const void* material = &params;
        ULONG length = sizeof(params);
        ULONG cipher = DOT11_CIPHER_ALGO_CCMP;
        if (keyCipher == 1) {
            material = wep;
            length = sizeof(wep);
            cipher = DOT11_CIPHER_ALGO_WEP40;
        } else if (keyCipher == 3) {
            params.KeyLength = 16;
            params.u.Tkip.MicKeyLength = 16;
            cipher = DOT11_CIPHER_ALGO_TKIP;
        } else {
            params.KeyLength = 16;
        }
        ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port_, kAp, 0, cipher, length, material, 0, 1), STATUS_SUCCESS);
        ASSERT_EQ(port_->PortKeyCipher[0], keyCipher);
    }
    // The port's exemption list as the OS sets it: the privacy-exemption property (28) on port 0.
    void SetExemptions(std::vector<WDI_PRIVACY_EXEMPTION_ENTRY> entries)
    {
        WDI_PRIVACY_EXEMPTION_PARAMETERS p{};
        p.Presence = WDI_PRIVACY_EXEMPTION_PRESENT_LIST;
        p.ElementCount = static_cast<ULONG>(entries.size());
        p.pElements = entries.data();
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(28, kshim::host::WdiMessage(0, 1), 0);
        WIFIREQUEST handle = kshim::host::WdiRequestHandle(r);
        EXPECT_EQ(WdiPropertySetPrivacyExemptionList(adapter_.get(), handle, &p), STATUS_SUCCESS);
        WifiRequestComplete(handle, STATUS_SUCCESS, 0);
    }
    // A record parsed from the buffer the chip would write.
    PRX_DMAQ_DESC Parse(USHORT chip, const RxdFields& fields, const std::vector<uint8_t>& frame)
    {
        SelectChip(chip);
        const RxdGeneration gen = chip == 0x3404 ? RxdGeneration::Older
                                  : chip == 0x3502 ? RxdGeneration::Second
                                                   : RxdGeneration::Third;
        buffer_ = BuildRxFrame(gen, fields, frame);
        buffer_.resize(4096);
        record_ = RX_DMAQ_DESC{};
        record_.PoolIndex = 0;
        record_.BufferSize = 4096;
        record_.BufferVa = buffer_.data();
        record_.ReceivedLength = static_cast<ULONG>(buffer_[0] | (buffer_[1] << 8));
        EXPECT_TRUE(HalRxdParse(adapter_.get(), &record_, HalDescGeneration(adapter_.get())));
        return &record_;
    }
    ULONG64 Mac(ULONG block, ULONG counter) const { return port_->MacFrameStats[block][counter]; }
    // A station entry of the port for this peer, as the station table inserts it.
    PMAC_TABLE_ENTRY Peer(const uint8_t* address, PMP_PORT port = nullptr)
    {
        if (!pool_) {
            EXPECT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
            pool_ = true;
        }
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(adapter_.get(), port != nullptr ? port : port_, address, TRUE);
        EXPECT_NE(e, nullptr);
        return e;
    }
    bool pool_ = false;
    ULONG64 Phy(ULONG counter) const { return port_->PhyFrameStats[0][counter]; }

    PMP_PORT port_ = nullptr;
    std::vector<uint8_t> buffer_;
    RX_DMAQ_DESC record_{};
};

// ---- the older chip's descriptor errors ----------------------------------------------------------------
struct ErrorCase {
    const char* name;
    uint32_t errors;      // DW2 bits 17-25
    bool protectedFrame;
    ULONG portCipher;
    UCHAR keyCipher;      // of key 0
    const UCHAR* address3;
    NTSTATUS verdict;
    std::vector<std::pair<ULONG, ULONG64>> unicastCounters;  // {MAC counter, value}
    ULONG64 fcsErrors;
    bool fromDs = false;  // from the distribution system: address 2 the BSSID, address 3 the source
};

class OlderErrors : public Checks, public ::testing::WithParamInterface<ErrorCase> {};

constexpr uint32_t kFcs = 1u << 17, kMismatch = 1u << 18, kLength = 1u << 19, kIcv = 1u << 20, kMic = 1u << 21;
constexpr NTSTATUS kDrop = static_cast<NTSTATUS>(0xC0000001L);

INSTANTIATE_TEST_SUITE_P(
    Matrix, OlderErrors,
    ::testing::Values(
        ErrorCase{"clean", 0, false, 0, 0, kAp, 0, {{MAC_STAT_DECRYPT_SUCCESS, 1}, {MAC_STAT_RECEIVED_FRAMES, 1}}, 0},
        ErrorCase{"lengthMismatchUnprotected", kLength, false, 0, 0, kAp, 0,
                  {{MAC_STAT_DECRYPT_SUCCESS, 0}, {MAC_STAT_WEP_UNDECRYPTABLE, 0}}, 0},
        ErrorCase{"lengthMismatchProtectedTkip", kLength, true, 2, 3, kAp, kDrop,
                  {{MAC_STAT_WEP_UNDECRYPTABLE, 1}, {MAC_STAT_TKIP_ICV_ERRORS, 0}, {MAC_STAT_DECRYPT_FAILURE, 1}}, 0},
        ErrorCase{"fcs", kFcs, false, 0, 0, kAp, kDrop, {{MAC_STAT_RECEIVED_FRAMES, 1}}, 1},
        ErrorCase{"undecryptable", 1u << 25, true, 4, 4, kAp, kDrop, {{MAC_STAT_WEP_UNDECRYPTABLE, 1}}, 0},
        ErrorCase{"foreignBssPasses", kIcv, true, 4, 4, kOther, 0, {{MAC_STAT_CCMP_DECRYPT_ERRORS, 0}}, 0},
        ErrorCase{"icvOnCcmp", kIcv, true, 4, 4, kAp, kDrop,
                  {{MAC_STAT_CCMP_DECRYPT_ERRORS, 1}, {MAC_STAT_WEP_UNDECRYPTABLE, 1}, {MAC_STAT_RECEIVED_FRAMES, 0}}, 0},
        ErrorCase{"micOnCcmpPort", kMic, true, 4, 4, kAp, kDrop, {{MAC_STAT_TKIP_LOCAL_MIC_FAILURES, 0}}, 0},
        ErrorCase{"micOnTkip", kMic, true, 2, 3, kAp, kDrop, {{MAC_STAT_TKIP_LOCAL_MIC_FAILURES, 1}}, 0},
        ErrorCase{"icvWithoutCipher", kIcv, true, 0, 0, kAp, kDrop, {{MAC_STAT_WEP_UNDECRYPTABLE, 1}}, 0},
        ErrorCase{"icvOnWep", kIcv | kMismatch, true, 1, 1, kAp, kDrop, {{MAC_STAT_WEP_ICV_ERRORS, 1}}, 0},
        // The access point's data to the station: its source, not its BSSID, in address 3.
        ErrorCase{"fromDsCounted", 0, false, 0, 0, kOther, 0,
                  {{MAC_STAT_DECRYPT_SUCCESS, 1}, {MAC_STAT_RECEIVED_FRAMES, 1}}, 0, true},
        ErrorCase{"fromDsMicOnTkip", kMic, true, 2, 3, kOther, kDrop, {{MAC_STAT_TKIP_LOCAL_MIC_FAILURES, 1}}, 0, true},
        ErrorCase{"fromDsIcvOnCcmp", kIcv, true, 4, 4, kOther, kDrop, {{MAC_STAT_CCMP_DECRYPT_ERRORS, 1}}, 0, true},
        ErrorCase{"fromDsOfAnotherBssPasses", kIcv, true, 4, 4, kAp, 0, {{MAC_STAT_CCMP_DECRYPT_ERRORS, 0}}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(OlderErrors, VerdictAndCounters)
{
    const ErrorCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Ciphers(c.portCipher, c.keyCipher));
    RxdFields f;
    f.olderErrors = c.errors;
    f.bssIndex = 0;
    const UCHAR fc1 = static_cast<UCHAR>((c.protectedFrame ? 0x40 : 0x00) | (c.fromDs ? 0x02 : 0x00));
    // From the distribution system the sender (address 2) is the BSS: the access point, or another BSS's
    // when address 3 names the access point.
    const UCHAR* sender = c.fromDs && c.address3 == kAp ? kOther : kAp;
    PRX_DMAQ_DESC r = Parse(0x3404, f, Frame(0x08, fc1, kOwn, sender, c.address3, 16));
    EXPECT_EQ(RecvCheckRxError(adapter_.get(), port_, r), c.verdict);
    for (const auto& [counter, value] : c.unicastCounters) {
        EXPECT_EQ(Mac(RX_MAC_STATS_UNICAST, counter), value) << "counter " << counter;
    }
    EXPECT_EQ(Phy(PHY_STAT_FCS_ERRORS), c.fcsErrors);
    EXPECT_EQ(port_->TkipMicFailureTotal, Mac(RX_MAC_STATS_UNICAST, MAC_STAT_TKIP_LOCAL_MIC_FAILURES));
}

TEST_F(Checks, OlderChipRefusesFramesToTheDistributionSystemOnAStationPort)
{
    PRX_DMAQ_DESC r = Parse(0x3404, RxdFields{}, Frame(0x08, 0x01, kAp, kOther, kAp, 16));
    EXPECT_EQ(RecvCheckRxError(adapter_.get(), port_, r), kDrop);
    // The OS makes the port an access point (operation mode 2, its BSSID its own address): a frame to
    // the distribution system of its BSS is taken.
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_.get(), port_, NdisWdiGetOpModeValue(adapter_.get(), 1)),
              STATUS_SUCCESS);
    ASSERT_EQ(port_->OpMode, 2u);
    ASSERT_EQ(std::memcmp(port_->Bssid, kOwn, 6), 0);
    r = Parse(0x3404, RxdFields{}, Frame(0x08, 0x01, kOwn, kOther, kOwn, 16));
    EXPECT_EQ(RecvCheckRxError(adapter_.get(), port_, r), 0);
}

TEST_F(Checks, LaterGenerationsDropOnlyAFrameWithoutHeader)
{
    PRX_DMAQ_DESC r = Parse(0x3602, RxdFields{}, Frame(0x08, 0x40, kOwn, kAp, kAp, 16));
    EXPECT_EQ(Arvel3xRecvCheckRxError(adapter_.get(), port_, r), 0);
    EXPECT_EQ(Phy(PHY_STAT_RECEIVED_FRAMES), 0u);
    r->Frame = nullptr;
    EXPECT_EQ(Arvel3xRecvCheckRxError(adapter_.get(), port_, r), kDrop);
    EXPECT_EQ(Phy(PHY_STAT_RECEIVED_FRAMES), 1u);
    r = Parse(0x3502, RxdFields{}, Frame(0x08, 0, kOwn, kAp, kAp, 16));
    // "NetworkType" 3 would count every frame, but the configuration read keeps the value to 1..2
    // and no other step sets it: the frame is not counted.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 3}}));
    ASSERT_NE(adapter_->RegistryBlock.NetworkType, 3u);
    EXPECT_EQ(Qz3501RecvCheckRxError(adapter_.get(), port_, r), 0);
    EXPECT_EQ(Phy(PHY_STAT_RECEIVED_FRAMES), 1u);
}

// ---- duplicates ---------------------------------------------------------------------------------------------
TEST_F(Checks, DuplicateHistoryKeepsTheLastEightNumbersPerRow)
{
    PMAC_TABLE_ENTRY ap = Peer(kAp);
    PMAC_TABLE_ENTRY other = Peer(kOther);
    // Sequence 0 is not taken for a number seen before: the history starts empty.
    EXPECT_FALSE(RecvDupHistorySeen(ap, 8, 0));
    EXPECT_TRUE(RecvDupHistorySeen(ap, 8, 0));
    // Another row and another sender have their own history.
    EXPECT_FALSE(RecvDupHistorySeen(ap, 0, 0));
    EXPECT_FALSE(RecvDupHistorySeen(other, 8, 0));
    for (USHORT s = 1; s <= 8; ++s) {
        EXPECT_FALSE(RecvDupHistorySeen(ap, 8, s));
    }
    // Eight newer numbers pushed 0 out.
    EXPECT_FALSE(RecvDupHistorySeen(ap, 8, 0));
    EXPECT_TRUE(RecvDupHistorySeen(ap, 8, 8));
    EXPECT_FALSE(RecvDupHistorySeen(nullptr, 8, 8)) << "no station";
}

// The history is the peer's: when the station table gives the entry another peer (a roam reuses the
// access point's entry), the new peer's first numbers (0, 1, as the old one's were) are new, data
// and EAPOL alike, and its A-MSDU and packet-number state starts afresh too.
TEST_F(Checks, ANewPeerOfTheEntryStartsWithoutTheOldPeersHistory)
{
    DuplicateCheckOn();
    PMAC_TABLE_ENTRY entry = Peer(kAp);
    RxdFields f;
    f.wlanIndex = entry->WlanIdx;
    f.tid = 0;
    for (uint16_t seq : {0, 1, 2}) {
        PRX_DMAQ_DESC r = Parse(0x3602, f, Frame(0x88, 0x02, kOwn, kAp, kAp, 16, seq));
        EXPECT_EQ(Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r), 0u);
        r = Parse(0x3602, f, Frame(0x88, 0x02, kOwn, kAp, kAp, 16, seq));
        EXPECT_EQ(Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r), 1u)
            << "sequence " << seq << " repeated by the same peer";
    }
    entry->RxUnicastPn[1] = 500;
    MacTableSetPeerAddress(entry, kOther);
    EXPECT_EQ(std::memcmp(entry->Addr, kOther, 6), 0);
    EXPECT_EQ(entry->RxUnicastPn[1], 0u);
    for (uint16_t seq : {0, 1}) {
        PRX_DMAQ_DESC r = Parse(0x3602, f, Frame(0x88, 0x02, kOwn, kOther, kOther, 16, seq));
        EXPECT_EQ(Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r), 0u)
            << "sequence " << seq << " of the new peer";
        EXPECT_EQ(r->Flag & RX_RECORD_FLAG_DUPLICATE, 0) << "not marked: its EAPOL would be refused";
    }
    // The same address again keeps the history.
    MacTableSetPeerAddress(entry, kOther);
    PRX_DMAQ_DESC r = Parse(0x3602, f, Frame(0x88, 0x02, kOwn, kOther, kOther, 16, 1));
    EXPECT_EQ(Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r), 1u);
}

// The fragments of one frame share its sequence number: a later fragment is a repetition only when
// it is the fragment the reassembly took last.
TEST_F(Checks, LaterFragmentsAreNoDuplicatesOfTheirFirst)
{
    DuplicateCheckOn();
    PMAC_TABLE_ENTRY entry = Peer(kAp);
    RxdFields f;
    f.wlanIndex = entry->WlanIdx;
    auto check = [&](uint8_t fragment) {
        std::vector<uint8_t> frame = Frame(0x08, 0x06, kOwn, kAp, kAp, 16, 9);  // From-DS, more fragments
        frame[22] = static_cast<uint8_t>(frame[22] | fragment);
        PRX_DMAQ_DESC r = Parse(0x3602, f, frame);
        return Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r);
    };
    EXPECT_EQ(check(0), 0u);
    EXPECT_EQ(check(1), 0u) << "fragment 1 after fragment 0";
    EXPECT_EQ(check(2), 0u) << "fragment 2 after fragment 1";
    EXPECT_EQ(check(0), 1u) << "the first fragment again";
}

TEST_F(Checks, DuplicateCheckContinuesWithoutAStationEntry)
{
    DuplicateCheckOn();
    RxdFields f;
    f.wlanIndex = 2;
    PRX_DMAQ_DESC r = Parse(0x3602, f, Frame(0x08, 0, kOwn, kAp, kAp, 16, 77));
    EXPECT_EQ(Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r), 0u);
    EXPECT_EQ(Arvel3xRecvCheckDuplicatePkt(adapter_.get(), port_, r->Descriptor, r->Frame, r), 0u);
}

// ---- packet numbers -----------------------------------------------------------------------------------------
TEST(PacketNumber, NumbersMustClimbExceptForLaterSubframes)
{
    struct Case {
        ULONG64 last, pn;
        UCHAR position;
        bool allowed;
        ULONG64 lastAfter;
    } cases[] = {
        {5, 6, 0, true, 6},          {5, 9, 0, true, 9},         {5, 5, 0, false, 5},
        {5, 5, 3, false, 5},         {5, 5, 1, true, 5},         {5, 5, 2, true, 5},
        {0xFFFFFFFFFFFEull, 0, 0, true, 0},  // the expected number after 0xFFFFFFFFFFFE is 0
        {0xFFFFFFFFFFFDull, 0, 0, false, 0xFFFFFFFFFFFDull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.last << " pn " << c.pn << " position " << int(c.position));
        ULONG64 last = c.last;
        EXPECT_EQ(RecvPnAdvance(&last, c.pn, c.position) != FALSE, c.allowed);
        EXPECT_EQ(last, c.lastAfter);
    }
}

TEST_F(Checks, UnprotectedFramesAndUnknownSendersPassThePacketNumberCheck)
{
    WdiSetAuthenticationAlgorithm(adapter_.get(), port_, 6);
    ASSERT_EQ(port_->AuthMode, 6u);
    PRX_DMAQ_DESC r = Parse(0x3502, RxdFields{}, Frame(0x08, 0x00, kOwn, kAp, kAp, 16));
    EXPECT_EQ(Qz3501RecvCheckRxPktPnAllowed(adapter_.get(), port_, r->Frame, r, 0, 0), 1u);
    r = Parse(0x3502, RxdFields{}, Frame(0x08, 0x40, kOwn, kAp, kAp, 16));
    EXPECT_EQ(Qz3501RecvCheckRxPktPnAllowed(adapter_.get(), port_, r->Frame, r, 0, 0), 1u);
}

// On a link the OS secured (RSNA-PSK) a sender's unicast packet numbers climb per access category:
// user priorities 1-2 (background), 0 and 3 (best effort), 4-5 (video) and 6-7 (voice) keep a
// counter each, so that a lower number on another category is new and the same number on the same
// category is a replay.
TEST_F(Checks, UnicastPacketNumbersClimbPerAccessCategory)
{
    PMP_PORT station = port_;
    WdiSetAuthenticationAlgorithm(adapter_.get(), station, 7);
    PMAC_TABLE_ENTRY ap = Peer(kAp, station);
    struct Row {
        UCHAR tid;
        ULONG64 pn;
        ULONG allowed;
    } rows[] = {
        {6, 10, 1}, {0, 5, 1}, {1, 5, 1}, {4, 5, 1},  // each category's first number
        {7, 10, 0}, {3, 5, 0}, {2, 5, 0}, {5, 5, 0},  // the same number again on the category
        {3, 6, 1},  {7, 11, 1},
    };
    for (const Row& r : rows) {
        RxdFields f;
        f.wlanIndex = ap->WlanIdx;
        f.tid = r.tid;
        PRX_DMAQ_DESC rec = Parse(0x3502, f, Frame(0x88, 0x42, kOwn, kAp, kAp, 16));
        EXPECT_EQ(Qz3501RecvCheckRxPktPnAllowed(adapter_.get(), station, rec->Frame, rec, r.pn, r.tid), r.allowed)
            << "user priority " << int(r.tid) << " packet number " << r.pn;
    }
}

// A station whose link the OS secured refuses unprotected data from its access point (its EAPOL
// frames, and frames the chip translated to their Ethernet form, still pass); on an open link
// unprotected data is taken.
TEST_F(Checks, UnprotectedDataIsRefusedOnASecuredLink)
{
    PMP_PORT station = port_;
    WdiSetAuthenticationAlgorithm(adapter_.get(), station, 7);
    (void)Peer(kAp, station);
    auto verdict = [&](bool eapol, bool translated = false) {
        std::vector<uint8_t> frame = Frame(0x08, 0x02, kOwn, kAp, kAp, 16);
        if (eapol) {
            frame[30] = 0x88;
            frame[31] = 0x8E;
        }
        RxdFields f;
        f.translated = translated;
        PRX_DMAQ_DESC r = Parse(0x3502, f, frame);
        return Qz3501DetectRxInvalidEAPOL(adapter_.get(), station, r, r->Frame + 24);
    };
    EXPECT_EQ(verdict(false), 1u) << "unprotected data on the secured link";
    EXPECT_EQ(verdict(true), 0u) << "its EAPOL";
    EXPECT_EQ(verdict(false, true), 0u) << "a frame the chip translated is not judged here";
    WdiSetAuthenticationAlgorithm(adapter_.get(), station, 1);
    EXPECT_EQ(verdict(false), 0u) << "unprotected data on an open link";
}

// ---- exemption list -----------------------------------------------------------------------------------------
struct ExemptionCase {
    const char* name;
    USHORT action, kind;
    bool protectedFrame, group, exclude;
    ULONG verdict;
};

class Exemption : public Checks, public ::testing::WithParamInterface<ExemptionCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, Exemption,
    ::testing::Values(ExemptionCase{"dropProtected", 1, 3, true, false, false, RX_EXEMPTION_DROP},
                      ExemptionCase{"passUnprotected", 1, 3, false, false, true, 0},
                      ExemptionCase{"unicastEntryIgnoresGroup", 1, 1, true, true, false, 0},
                      ExemptionCase{"groupEntryTakesGroup", 1, 2, true, true, false, RX_EXEMPTION_DROP},
                      ExemptionCase{"actionTwoPasses", 2, 3, false, false, true, 0},
                      ExemptionCase{"otherActionEndsTheSearch", 7, 3, false, false, true, RX_EXEMPTION_DROP},
                      ExemptionCase{"noEntryExcluded", 1, 2, false, false, true, RX_EXEMPTION_DROP},
                      ExemptionCase{"protectedNotExcluded", 1, 2, true, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The ethertype of EAPOL as the OS gives it: the frame's bytes 88 8E read as a u16.
constexpr USHORT kEapolType = 0x8E88;

TEST_P(Exemption, EntryActionsAndTheExcludeRule)
{
    const ExemptionCase& c = GetParam();
    // The OS's connect request (open, no cipher) with the row's "exclude unencrypted" setting; then
    // its exemption list, an entry for another ethertype first: the deciding entry is the second one.
    ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_.get(), port_, 1, 0, 0, "lab", c.exclude ? 1 : 0));
    SetExemptions({{0x0008, 1, 3}, {kEapolType, c.action, c.kind}});
    std::vector<uint8_t> f = Frame(0x08, c.protectedFrame ? 0x40 : 0, c.group ? rxtest::kBroadcast : kOwn, kAp, kAp, 16);
    const UCHAR llc[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E};
    std::memcpy(&f[24], llc, 8);
    EXPECT_EQ(RecvCheckExemptionList(adapter_.get(), port_, f.data(), static_cast<ULONG>(f.size()), 0), c.verdict);
    EXPECT_EQ(port_->ExcludedUnicast + port_->ExcludedGroup, c.verdict != 0 && c.exclude ? 1u : 0u);
}

// The list as the property stores it: a 4-byte header, the number of entries at byte 4 and the
// total at byte 8, the entries of 6 bytes from byte 12.
TEST_F(Checks, ExemptionListIsReadWhereThePropertyWritesIt)
{
    SetExemptions({{0x0008, 2, 1}, {kEapolType, 1, 3}});
    const PORT_OWNED_BUFFER& list = port_->PrivacyExemptionList;
    ASSERT_NE(list.Buffer, nullptr);
    EXPECT_EQ(list.Size, 40u);
    const std::vector<uint8_t> head(list.Buffer, list.Buffer + 24);
    EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,  //
                                          0x08, 0x00, 2, 0, 1, 0, 0x88, 0x8E, 1, 0, 3, 0}));
    // The protected EAPOL frame is dropped by the second entry; nothing is read past the count.
    std::vector<uint8_t> f = Frame(0x08, 0x40, kOwn, kAp, kAp, 16);
    const UCHAR llc[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E};
    std::memcpy(&f[24], llc, 8);
    EXPECT_EQ(RecvCheckExemptionList(adapter_.get(), port_, f.data(), static_cast<ULONG>(f.size()), 0),
              RX_EXEMPTION_DROP);
    // A count beyond the buffer's room is held to the room: the 40-byte buffer has room for 4 entries.
    list.Buffer[4] = 0xFF;
    list.Buffer[5] = 0xFF;
    EXPECT_EQ(RecvCheckExemptionList(adapter_.get(), port_, f.data(), static_cast<ULONG>(f.size()), 0),
              RX_EXEMPTION_DROP);
    // An empty list leaves only the exclude rule, and the old list goes back to the pool.
    const uint64_t blocks = kshim::host::PoolOutstandingBlocks();
    SetExemptions({});
    EXPECT_EQ(port_->PrivacyExemptionList.Buffer, nullptr);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocks(), blocks - 1);
    EXPECT_EQ(RecvCheckExemptionList(adapter_.get(), port_, f.data(), static_cast<ULONG>(f.size()), 0), 0u);
}

TEST_F(Checks, ExemptionListReadsNoEthertypeBeyondTheFrame)
{
    SetExemptions({{0x0000, 1, 3}});
    // 30 bytes: bytes 30-31 (the ethertype) are not part of the frame; its zeros past the end must
    // not match the entry for ethertype 0.
    std::vector<uint8_t> f = Frame(0x08, 0x40, kOwn, kAp, kAp, 6);
    EXPECT_EQ(RecvCheckExemptionList(adapter_.get(), port_, f.data(), 30, 0), 0u);
    // Fragments are not excluded, with the OS's connect request excluding unencrypted frames.
    ASSERT_NO_FATAL_FAILURE(qzl_test::OsConnect(adapter_.get(), port_, 1, 0, 0, "lab", 1));
    f = Frame(0x08, 0x04, kOwn, kAp, kAp, 16);
    EXPECT_EQ(RecvCheckExemptionList(adapter_.get(), port_, f.data(), 40, 0), 0u);
}

// ---- A-MSDU subframes ---------------------------------------------------------------------------------------
TEST_F(Checks, AForgedFirstSubframeCondemnsItsAmsduOnly)
{
    (void)Peer(kAp);  // the A-MSDU state is the sender's
    auto sub = [&](UCHAR position, uint16_t sequence, const UCHAR* innerDestination) {
        RxdFields f;
        f.wlanIndex = 1;
        f.tid = 5;
        f.amsduPosition = position;
        // QoS data from the distribution system: QoS control (A-MSDU bit), then the subframe header.
        std::vector<uint8_t> frame = Frame(0x88, 0x02, kOwn, kAp, kOther, 40, sequence);
        frame[24] = 0x85;
        std::memcpy(&frame[26], innerDestination, 6);
        return Parse(0x3602, f, frame);
    };
    EXPECT_EQ(Arvel3xAmsduAttackDetection(adapter_.get(), port_, sub(3, 10, kOther), 2), 1u);
    EXPECT_EQ(Arvel3xAmsduAttackDetection(adapter_.get(), port_, sub(2, 10, kOwn), 2), 1u);
    EXPECT_EQ(Arvel3xAmsduAttackDetection(adapter_.get(), port_, sub(1, 10, kOwn), 2), 1u);
    // The next A-MSDU of the TID is checked afresh.
    EXPECT_EQ(Arvel3xAmsduAttackDetection(adapter_.get(), port_, sub(3, 11, kOwn), 2), 0u);
    EXPECT_EQ(Arvel3xAmsduAttackDetection(adapter_.get(), port_, sub(1, 11, kOwn), 2), 0u);
    // An announced A-MSDU without a position is an attack.
    EXPECT_EQ(Arvel3xAmsduAttackDetection(adapter_.get(), port_, sub(0, 12, kOwn), 2), 1u);
}

TEST_F(Checks, InvalidEapolDropsFramesOfUnknownSenders)
{
    PRX_DMAQ_DESC r = Parse(0x3502, RxdFields{}, Frame(0x08, 0x00, kOwn, kAp, kAp, 16));
    EXPECT_EQ(Qz3501DetectRxInvalidEAPOL(adapter_.get(), nullptr, r, r->Frame + 24), 0u);
    EXPECT_EQ(Qz3501DetectRxInvalidEAPOL(adapter_.get(), port_, r, r->Frame + 24), 1u);
}

// A port running an access point (operation mode 2) that is not open refuses a station's unprotected
// data, and its EAPOL frames addressed past the BSSID to a station that is not there; the station's
// protected data and its EAPOL frames to the BSSID pass.
TEST_F(Checks, AnAccessPointRefusesUnprotectedDataAndEapolForAnUnknownStation)
{
    // An access point port as the OS creates it: its BSSID is its own address.
    PMP_PORT ap = CreatePort(1, 1);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->OpMode, 2u);
    UCHAR own[6];
    std::memcpy(own, ap->MacAddress, 6);
    ASSERT_EQ(std::memcmp(ap->Bssid, own, 6), 0);
    (void)Peer(kOther, ap);
    auto verdict = [&](bool protectedFrame, bool eapol, const uint8_t* destination) {
        std::vector<uint8_t> frame = Frame(0x08, protectedFrame ? 0x41 : 0x01, own, kOther, destination, 16);
        if (eapol) {
            frame[30] = 0x88;
            frame[31] = 0x8E;
        }
        PRX_DMAQ_DESC r = Parse(0x3502, RxdFields{}, frame);
        return Qz3501DetectRxInvalidEAPOL(adapter_.get(), ap, r, r->Frame + 24);
    };
    EXPECT_EQ(verdict(false, false, kAp), 1u) << "unprotected data";
    EXPECT_EQ(verdict(true, false, kAp), 0u) << "protected data";
    EXPECT_EQ(verdict(false, true, own), 0u) << "EAPOL to the BSSID";
    EXPECT_EQ(verdict(false, true, kAp), 1u) << "EAPOL for a station that is not there";
}

// The older chip's reordering of an agreement on TID 0 with window 16 opened at 100 (L = 100): the
// next number goes up and becomes L; a repeat of L that is a whole frame or the first subframe of an
// A-MSDU is a counted duplicate, a later subframe goes up; past the window a frame at most twice the
// window ahead flushes and restarts the window at its number, one further ahead is dropped; a frame of
// a TID without an agreement goes up as it comes. (No receive queue of the OS is open here: what goes
// up is counted as a receive failure of the port.)
TEST_F(Checks, OlderChipReorderingTakesTheNextDropsRepeatsAndFramesBeyondTwiceTheWindow)
{
    PMAC_TABLE_ENTRY peer = Peer(kAp);
    BATableInit(adapter_.get(), port_);
    BATableInsertEntry(adapter_.get(), port_, peer->WlanIdx, 0, 100, 0, 16, 0, 1);
    ASSERT_NE(peer->BaRecipientSlot[0], 0);
    const REORDER_SESSION& session = port_->ReorderSessions[peer->BaRecipientSlot[0]];
    ASSERT_EQ(session.LastIndicatedSeq, 100);
    struct Row {
        uint16_t sn;
        uint8_t position;  // in the descriptor: 0 none, 3 first, 2 middle, 1 last
        BOOLEAN taken;
        uint16_t last;     // L after the frame
        ULONG duplicates;  // counted so far
        ULONG64 up;        // frames gone up so far
        uint8_t tid = 0;
    } rows[] = {
        {101, 0, TRUE, 101, 0, 1},   // the next number
        {101, 0, FALSE, 101, 1, 1},  // L again
        {101, 3, FALSE, 101, 2, 1},  // the first subframe of L again
        {101, 2, TRUE, 101, 2, 2},   // a middle subframe of L
        {101, 1, TRUE, 101, 2, 3},   // the last subframe of L
        {134, 0, FALSE, 101, 2, 3},  // 33 ahead: beyond twice the window
        {133, 0, TRUE, 133, 2, 4},   // 32 ahead: the window restarts there
        {134, 0, TRUE, 134, 2, 5},
        {500, 0, TRUE, 134, 2, 6, 1},  // TID 1 has no agreement
    };
    const ULONG before = adapter_->Ba.DuplicateCount;
    const ULONG64 upBefore = Mac(RX_MAC_STATS_UNICAST, MAC_STAT_RECEIVE_FAILURES);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "sequence " << row.sn << " position " << int(row.position));
        RxdFields f;
        f.wlanIndex = peer->WlanIdx;
        f.tid = row.tid;
        f.amsduPosition = row.position;
        PRX_DMAQ_DESC r = Parse(0x3404, f, Frame(0x88, 0x02, kOwn, kAp, kAp, 16, row.sn));
        EXPECT_EQ(QosBADataParse(adapter_.get(), port_, r, row.tid), row.taken);
        EXPECT_EQ(session.LastIndicatedSeq, row.last);
        EXPECT_EQ(adapter_->Ba.DuplicateCount - before, row.duplicates);
        EXPECT_EQ(Mac(RX_MAC_STATS_UNICAST, MAC_STAT_RECEIVE_FAILURES) - upBefore, row.up);
    }
    BATableDeInit(adapter_.get(), port_);
}

// The older chip's frames held in the reorder queue (agreement on TID 0, window 16, L = 100) go up
// behind the frame that closes the gap: after the next whole frame, and after the last subframe of
// an A-MSDU of the next number, never between its subframes. The adapter has a framework device for
// its DMA enabler, and the frames are records of the receive pool, as the ring hands them over.
class OlderChipHeld : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        ShellTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        kshim::host::ClockSetManual();  // the held frames' age-out stays armed while the frames come
        MP_ADAPTER* a = adapter_.get();
        QZ3404ChipInit(a);
        ASSERT_EQ(a->HalInfo.ChipCode, 0x3404u);
        WDF_DMA_ENABLER_CONFIG dma;
        WDF_DMA_ENABLER_CONFIG_INIT(&dma, WdfDmaProfileScatterGather, 4096);
        ASSERT_EQ(WdfDmaEnablerCreate(a->Device, &dma, WDF_NO_OBJECT_ATTRIBUTES, &a->DmaEnabler), STATUS_SUCCESS);
        ASSERT_EQ(RxDmaqInit(a, 0, 16, 4096), STATUS_SUCCESS);
        pool_ = true;
        port_ = CreateStationPort();
        kshim::host::RegistrySetString("@device", "NetworkAddress", "02-11-22-33-44-00");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(a->RegistryBlock.Ageout, 30u);  // "Ageout" default, in ms
        ASSERT_EQ(NdisCommonInitCheckMacAddress(a), STATUS_SUCCESS);
        ASSERT_EQ(std::memcmp(port_->MacAddress, kOwn, 6), 0);
        ASSERT_EQ(MlmeSyncInitMacTabPool(a), STATUS_SUCCESS);
        qzl_test::Associate(a, port_, kAp);
        ASSERT_EQ(std::memcmp(port_->Bssid, kAp, 6), 0);
    }
    void TearDown() override
    {
        EXPECT_TRUE(qzl_test::Settle());
        kshim::host::ClockSetAuto();
        if (pool_) {
            RxDmaqDeInit(adapter_.get());
        }
        ShellTest::TearDown();
    }
    PMP_PORT port_ = nullptr;
    bool pool_ = false;
};

TEST_F(OlderChipHeld, HeldFramesFollowTheNextFrameOrTheLastSubframeOfItsAmsdu)
{
    MP_ADAPTER* a = adapter_.get();
    PMAC_TABLE_ENTRY peer = MacTableInsertEntry(a, port_, kAp, TRUE);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(port_->Ba.Ready, 1);  // the port's creation built its Block Ack table
    BATableInsertEntry(a, port_, peer->WlanIdx, 0, 100, 0, 16, 0, 1);
    ASSERT_NE(peer->BaRecipientSlot[0], 0);
    const REORDER_SESSION& session = port_->ReorderSessions[peer->BaRecipientSlot[0]];
    struct Row {
        uint16_t sn;
        uint8_t position;  // in the descriptor: 0 none, 3 first, 2 middle, 1 last
        uint16_t last;     // L after the frame
        ULONG64 up;        // frames gone up so far
    } rows[] = {
        {102, 0, 100, 0},  // in the window: held
        {101, 3, 101, 1},  // the next number's first subframe goes up; 102 waits for the rest of 101
        {101, 2, 101, 2},
        {101, 1, 102, 4},  // its last subframe, then 102
        {104, 0, 102, 4},  // held
        {103, 0, 104, 6},  // the next whole frame, then 104
    };
    auto up = [&] { return port_->MacFrameStats[RX_MAC_STATS_UNICAST][MAC_STAT_RECEIVE_FAILURES]; };
    const ULONG64 upBefore = up();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "sequence " << row.sn << " position " << int(row.position));
        RxdFields f;
        f.wlanIndex = peer->WlanIdx;
        f.amsduPosition = row.position;
        const std::vector<uint8_t> built =
            BuildRxFrame(RxdGeneration::Older, f, Frame(0x88, 0x02, kOwn, kAp, kAp, 16, row.sn));
        PRX_DMAQ_DESC r = RxDmaqAlloc(a, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_LE(built.size(), r->BufferSize);
        std::memcpy(r->BufferVa, built.data(), built.size());
        r->ReceivedLength = static_cast<ULONG>(built[0] | (built[1] << 8));
        ASSERT_TRUE(HalRxdParse(a, r, HalDescGeneration(a)));
        EXPECT_TRUE(QosBADataParse(a, port_, r, 0));
        EXPECT_EQ(session.LastIndicatedSeq, row.last);
        EXPECT_EQ(up() - upBefore, row.up);
    }
    BATableDeInit(a, port_);
}

}  // namespace
