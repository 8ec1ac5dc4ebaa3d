// The station record, BSS information and radio-link parameters the firmware receives, on the second
// generation (legacy payloads, byte for byte) and the third (unified commands, read back through the
// firmware's records).
#include <cstring>
#include <memory>

#include "Common/cnm.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzevent_capability.h"
#include "Common/rlm.h"
#include "connect/join_fixture.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "support/join_steps.h"
#include "support/os_requests.h"

namespace jointest {
namespace {

using fwcmdstest::U16;

const UCHAR kApAddress[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

// The HT access point's capability body: information 0x01EE (40 MHz bit 1 set), A-MPDU parameters 0x17,
// MCS 0-15 (MCS 0-7 only for a peer of one stream), extended capabilities 0x0400, transmit beamforming
// 0x11223344, antenna selection 0x05.
Bytes FullHtCap(bool twoStreams = true)
{
    Bytes b = HtCap();
    b[4] = twoStreams ? 0xFF : 0x00;
    b[19] = 0x00;
    b[20] = 0x04;
    b[21] = 0x44;
    b[22] = 0x33;
    b[23] = 0x22;
    b[24] = 0x11;
    b[25] = 0x05;
    return b;
}

// Its rates: 1, 2, 5.5 and 11 Mb/s (basic), 6, 9, 12 and 18 Mb/s, then 24, 36, 48 and 54 Mb/s as
// extended rates (rate bitmap 0x3FCF, basic 0x000F).
Bytes HtRateElements() { return Ie(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}); }
Bytes HtExtRateElements() { return Ie(50, {0x30, 0x48, 0x60, 0x6C}); }

// The elements after the SSID of the access point's frames: its rates, its HT elements (HT operation
// `htOp`) and `more`.
Bytes HtElements(const Bytes& htOp, const Bytes& more, bool twoStreams = true)
{
    Bytes out;
    for (const Bytes& e : {HtRateElements(), HtExtRateElements(), Ie(45, FullHtCap(twoStreams)), Ie(61, htOp), more}) {
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// An access point of VHT (operation: width 1 with centre 42 and centre 50) and HE (40/80 and 160 MHz
// in 5 GHz, two streams of HE-MCS 0-11; BSS colour 1): its elements beside the HT ones.
Bytes VhtHeElements()
{
    Bytes more = Ie(191, {0x24, 0x00, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00});
    for (const Bytes& e : {Ie(192, {0x01, 42, 50, 0xFC, 0xFF}),
                           Ie(255, {35, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFA, 0xFF}),
                           Ie(255, {36, 0x00, 0x00, 0x00, 0x01, 0xFC, 0xFF})}) {
        more.insert(more.end(), e.begin(), e.end());
    }
    return more;
}

class StaRecTest : public JoinTest {
protected:
    // Port 0 in HE mode: the configured mode taken at start, the VHT and HE controls built for it (the
    // HE capability's block-ack sizes from "BaSize_11AX" among them), then the OS's PHY-mode setting of
    // mode 13.
    void HeMode()
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        NdisCommonInitUpdatePortDefaultSetting(port0_);
        ASSERT_EQ(VhtInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(HeInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11He, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(port0_->HeEnabled, 1);
    }

    // The HT access point on `channel` of `band` as the join and the association record it in its
    // entry: the join request for it and its grant's set-up, its beacon at join (its rates, HT elements
    // with HT operation `htOp`, and `more`), then its association response (association id 5, the same
    // elements) through the association machine's response action. What they sent is forgotten.
    void JoinHtAccessPoint(UCHAR channel, LONG band, const Bytes& htOp, const Bytes& more = {})
    {
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);
        qzl_test::JoinRequest(adapter_.get(), port0_, kApAddress, "qzl-open", channel, band);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.Band, static_cast<ULONG>(band));
        ASSERT_EQ(port0_->Channel.PrimaryChannel, channel);
        Bytes f(24, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], kApAddress, 6);
        std::memcpy(&f[16], kApAddress, 6);
        const Bytes fixed = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04, 0, 8, 'q', 'z', 'l', '-', 'o', 'p', 'e', 'n',
                             3, 1, channel};
        f.insert(f.end(), fixed.begin(), fixed.end());
        const Bytes elements = HtElements(htOp, more, twoStreamPeer_);
        f.insert(f.end(), elements.begin(), elements.end());
        auto beacon = qzl_test::PeerBeacon(f, channel);
        MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), beacon.get());
        MlmeSyncFreeIntakeArea(adapter_.get());
        AssociationResponse(htOp, more);
        ASSERT_EQ(std::memcmp(port0_->Bssid, kApAddress, 6), 0);
        RunCallbacks();
        ClearSent();
    }

    // The access point's association response (status 0, capability 0x0431, association id 5) with its
    // rates, its HT elements (HT operation `htOp`) and `more`, through the association machine.
    void AssociationResponse(const Bytes& htOp, const Bytes& more = {})
    {
        Bytes response(24, 0);
        response[0] = 0x10;
        std::memcpy(&response[4], port0_->MacAddress, 6);
        std::memcpy(&response[10], kApAddress, 6);
        std::memcpy(&response[16], kApAddress, 6);
        const Bytes fixed = {0x31, 0x04, 0x00, 0x00, 0x05, 0xC0};
        response.insert(response.end(), fixed.begin(), fixed.end());
        const Bytes elements = HtElements(htOp, more, twoStreamPeer_);
        response.insert(response.end(), elements.begin(), elements.end());
        MLME_QUEUE_ELEM elem{};
        elem.PortIndex = port0_->PortNumber;
        elem.MsgLen = static_cast<ULONG>(response.size());
        std::memcpy(elem.Msg, response.data(), response.size());
        MlmeAssocPeerAssocRspAction(adapter_.get(), &elem);
    }

    // The connect machine's link up of the association.
    void LinkUp()
    {
        MlmeCntLinkUp(port0_, 1);
        ASSERT_NE(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        RunCallbacks();
        ClearSent();
    }

    bool twoStreamPeer_ = true;  // the access point's HT MCS set: MCS 0-15, or MCS 0-7 only
};


TEST_F(StaRecTest, SecondGenerationSends202BytesWithTheHtPeerAsTheTextLaysItOut)
{
    SetUpStation(kSecondGen);
    NdisCommonInitPortUserCfg(port0_, TRUE);  // the defaults every port receives: block-ack window 64
    // WMM in use: the installation's "WMMCapable" 1, taken by the join's beacon step of the HT access
    // point; its entry as the join, the association and the link up record it.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WMMCapable", 1}}));
    ASSERT_NO_FATAL_FAILURE(JoinHtAccessPoint(6, BAND_24G, HtOp(6)));
    ASSERT_EQ(port0_->WmmInUse, 1);
    ASSERT_NO_FATAL_FAILURE(LinkUp());
    // The OS's power-management setting (medium power saving) gives the listen interval: 10.
    (void)MlmeInfoPnpSetPowerMgmtMode(adapter_.get(), port0_, 8);
    ASSERT_EQ(adapter_->Mlme.ListenInterval, 10);
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, nullptr, nullptr), STATUS_SUCCESS);
    const auto sent = LegacyPayloads(0x13);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& p = sent[0];
    ASSERT_EQ(p.size(), 202u);
    EXPECT_EQ(p[0], peer_->StaRecIdx);
    EXPECT_EQ(p[1], 0x41);
    EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 8), Bytes(kApAddress, kApAddress + 6));
    EXPECT_EQ(U16(p, 8), peer_->WlanIdx) << "an access point's entry keeps its WLAN index as association id";
    EXPECT_EQ(U16(p, 10), 10) << "the adapter's own listen interval for a station port";
    EXPECT_EQ(p[12], 0);
    EXPECT_EQ(p[13], 0x13);
    EXPECT_EQ(U16(p, 14), 0x3FCF);
    EXPECT_EQ(U16(p, 16), 0x000F);
    EXPECT_EQ(p[18], 1);
    EXPECT_EQ(p[20], 1) << "the link up's station-record state 2";
    EXPECT_EQ(p[21], 0xFF);
    EXPECT_EQ(p[22], 0);
    EXPECT_EQ(p[23], 1);
    EXPECT_EQ(Bytes(p.begin() + 24, p.begin() + 34), (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(U16(p, 40), 0x01EE);
    EXPECT_EQ(U16(p, 42), 0x0400);
    EXPECT_EQ(U32(p, 44), 0x11223344u);
    EXPECT_EQ(p[48], 0x17);
    EXPECT_EQ(p[49], 0x05);
    EXPECT_EQ(p[51], 0);
    EXPECT_EQ(p[54], peer_->WlanIdx);
    EXPECT_EQ(p[55], 0xFF);
    EXPECT_EQ(p[68], 3);
    EXPECT_EQ(p[69], 0) << "not a VHT peer";
    EXPECT_EQ(U16(p, 74), 0) << "a peer of CCK rates starts at rate code 0";
    EXPECT_EQ(p[92], 64) << "an HT peer carries the port's block-ack size twice";
    EXPECT_EQ(p[93], 64);
    EXPECT_EQ(U16(p, 94), 0);
}

TEST_F(StaRecTest, BlockAckWindowsByPeerKind)
{
    struct Row {
        bool eht;
        uint16_t first;
        uint16_t second;
    };
    // HE: the two halves of "BaSize_11AX" (256 each by default); EHT: 1024 and 1024.
    const Row rows[] = {{false, 256, 256}, {true, 1024, 1024}};
    for (const Row& row : rows) {
        SetUpStation(kSecondGen);
        ASSERT_NO_FATAL_FAILURE(HeMode());
        ASSERT_EQ(port0_->Rlm.He.BaSizeLow, 256);
        ASSERT_EQ(port0_->Rlm.He.BaSizeHigh, 256);
        // An HE access point as the join and the association record it.
        ASSERT_NO_FATAL_FAILURE(JoinHtAccessPoint(36, BAND_5G, HtOp(36), VhtHeElements()));
        ASSERT_EQ(peer_->PhyModeFlags & 0x40, 0x40);
        if (row.eht) {
            // Only a third-generation chip takes EHT, and its record is unified: the EHT type of this
            // layout is written.
            peer_->PhyModeFlags |= 0x80;
        }
        ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
        const Bytes p = LegacyPayloads(0x13).at(0);
        EXPECT_EQ(U16(p, 92), row.first) << row.eht;
        EXPECT_EQ(U16(p, 94), row.second) << row.eht;
        TearDown();
        SetUp();
    }
}

TEST_F(StaRecTest, BandwidthSelectionClearsThe40MhzBitInTheEntryItself)
{
    SetUpStation(kSecondGen);
    // The port on the 2.4 GHz access point's channel 6, its entry as the join and the association
    // record it.
    ASSERT_NO_FATAL_FAILURE(JoinHtAccessPoint(6, BAND_24G, HtOp(6)));
    ASSERT_EQ(peer_->PeerHtCapability[0], 0xEE);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BWSelection24G", 1}}));
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(U16(LegacyPayloads(0x13).at(0), 40), 0x01EC);
    EXPECT_EQ(peer_->PeerHtCapability[0], 0xEC) << "a later user of the entry sees the bit cleared";

    // The 5 GHz setting leaves a 2.4 GHz peer alone.
    // The access point's association response again gives the entry its HT capability as announced.
    AssociationResponse(HtOp(6));
    ASSERT_EQ(peer_->PeerHtCapability[0], 0xEE);
    ClearSent();
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"BWSelection24G", 0}, {"BWSelection5G", 1}}));
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(U16(LegacyPayloads(0x13).at(0), 40), 0x01EE);
}

TEST_F(StaRecTest, TheNamedTelevisionGetsNoAmsduUnlessTheHotspotOptimisationIsOn)
{
    SetUpStation(kSecondGen);
    // A-MSDU both ways ("AMSDUTx", "AMSDURx" at their defaults) as the user configuration takes them;
    // the OS's 11b/g/n mode.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
    UserCfgInit(adapter_.get());
    ASSERT_EQ(adapter_->WorkingCfg.AMSDUTx, 1);
    ASSERT_EQ(adapter_->WorkingCfg.AMSDURx, 1);
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11BGN_MIXED, 1), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(JoinHtAccessPoint(6, BAND_24G, HtOp(6)));
    ASSERT_EQ(port0_->WirelessMode, PHY_11BGN_MIXED);
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
    Bytes p = LegacyPayloads(0x13).at(0);
    EXPECT_EQ(p[128], 1);
    EXPECT_EQ(p[129], 1);

    // The peer's name as a group owner records a client: the Device Info of its P2P element, parsed
    // and kept in its entry.
    const char name[] = "[LG] webOS TV UK6320PWE";
    Bytes info = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x88, 0x00, 0x07, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01, 0x00,
                  0x10, 0x11, 0x00, static_cast<UCHAR>(sizeof(name) - 1)};
    info.insert(info.end(), name, name + sizeof(name) - 1);
    Bytes p2p = {0xDD, 0, 0x50, 0x6F, 0x9A, 0x09, 13, static_cast<UCHAR>(info.size()), 0};
    p2p.insert(p2p.end(), info.begin(), info.end());
    p2p[1] = static_cast<UCHAR>(p2p.size() - 2);
    P2P_PARSED_ATTRS client;
    P2pParseAssocRequestElements(adapter_.get(), p2p.data(), static_cast<ULONG>(p2p.size()), nullptr, 0, &client);
    ASSERT_EQ(client.DeviceNameLength, sizeof(name) - 1);
    P2pGoRecordClient(adapter_.get(), port0_, peer_, &client, 0xFF);
    ASSERT_EQ(peer_->DeviceNameLen, sizeof(name) - 1);
    ClearSent();
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
    p = LegacyPayloads(0x13).at(0);
    EXPECT_EQ(p[128], 0);
    EXPECT_EQ(p[129], 0);

    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"HotspotMCCTputOptimization", 1}}));
    ClearSent();
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
    p = LegacyPayloads(0x13).at(0);
    EXPECT_EQ(p[128], 0);
    EXPECT_EQ(p[129], 1);
}

TEST_F(StaRecTest, ThirdGenerationRecordReachesTheFirmwareAsUnifiedTags)
{
    SetUpStation(kThirdGen);
    NdisCommonInitPortUserCfg(port0_, TRUE);  // the defaults every port receives: block-ack window 64
    ASSERT_NO_FATAL_FAILURE(JoinHtAccessPoint(6, BAND_24G, HtOp(6)));
    ASSERT_NO_FATAL_FAILURE(LinkUp());
    ASSERT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, peer_, nullptr), STATUS_SUCCESS);
    const auto& records = Records();
    auto sta = records.Station(peer_->WlanIdx);
    ASSERT_TRUE(sta.has_value());
    EXPECT_TRUE(sta->unified);
    EXPECT_EQ(sta->address, (std::array<uint8_t, 6>{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}));
    EXPECT_EQ(sta->bssIndex, 0);
    EXPECT_EQ(sta->state, 1) << "the link up's station-record state 2";
    EXPECT_EQ(sta->htCapInfo, 0x01EE);
    EXPECT_EQ(sta->baWindow[0], 64);
    EXPECT_EQ(sta->baWindow[1], 64);
    EXPECT_EQ(records.Malformed(), 0u);
}

TEST_F(StaRecTest, NoEntryIsRefusedWithNothingSent)
{
    SetUpChip(kSecondGen);
    EXPECT_EQ(QzCmdSendStaRecUpdate(adapter_.get(), port0_, nullptr, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QzCmdSetBssInfo(adapter_.get(), port0_, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QzCmdSetBssRlmParam(adapter_.get(), port0_), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Sent().empty());
}

// A Wi-Fi Direct client port (the OS's operation mode 32) joins its group owner: the owner's beacon at
// join fills the owner's entry (not the client port's own access-point entry), so the station record
// link up sends for it carries the owner's rates (bitmap 0x3FCF) and PHY kinds (CCK, 2.4 GHz OFDM, HT).
TEST_F(StaRecTest, AWifiDirectClientsJoinFillsTheGroupOwnersStationRecord)
{
    SetUpStation(kSecondGen);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
    PMP_PORT client = CreatePort(1, 32);
    ASSERT_EQ(client->PortType, ULONG{WFD_CLIENT});
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), client, PHY_11BGN_MIXED, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);
    qzl_test::JoinRequest(adapter_.get(), client, kApAddress, "DIRECT-qz", 6, BAND_24G);
    (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), client, nullptr);
    ASSERT_EQ(client->Channel.PrimaryChannel, 6);
    Bytes f(24, 0);
    f[0] = 0x80;
    std::memset(&f[4], 0xFF, 6);
    std::memcpy(&f[10], kApAddress, 6);
    std::memcpy(&f[16], kApAddress, 6);
    const Bytes fixed = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04, 0, 9, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z',
                         3, 1, 6};
    f.insert(f.end(), fixed.begin(), fixed.end());
    const Bytes elements = HtElements(HtOp(6), {});
    f.insert(f.end(), elements.begin(), elements.end());
    auto beacon = qzl_test::PeerBeacon(f, 6, client->PortNumber);
    MlmeSyncPeerBeaconAtJoinAction(adapter_.get(), beacon.get());
    MlmeSyncFreeIntakeArea(adapter_.get());
    RunCallbacks();
    ClearSent();
    MlmeCntLinkUp(client, 1);
    RunCallbacks();
    const UCHAR owner = P2pGetClientWcid(adapter_.get(), client);
    ASSERT_LT(owner, 20);
    std::vector<Bytes> records;
    for (const Bytes& p : LegacyPayloads(0x13)) {
        if (p.size() > 54 && p[54] == owner) {
            records.push_back(p);
        }
    }
    ASSERT_FALSE(records.empty()) << "link up sends the group owner's station record";
    const Bytes& p = records.back();
    EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 8), Bytes(kApAddress, kApAddress + 6));
    EXPECT_EQ(U16(p, 14), 0x3FCF);
    EXPECT_EQ(p[13], 0x13) << "CCK, 2.4 GHz OFDM and HT";
}

class BssInfoTest : public StaRecTest {
protected:
    // The firmware's PHY capability report of the chip's spatial streams.
    void ChipStreams(UCHAR streams)
    {
        UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
        phy[CHIP_CAP_PHY_STREAMS] = streams;
        nicCfgChipCapPhyCap(adapter_.get(), phy);
        ASSERT_EQ(adapter_->Cap.ChipStreams, static_cast<UCHAR>((streams << 4) | streams));
    }

    // The HT access point on channel 36 (HT operation: primary 36, secondary above, RIFS, protection
    // bytes 2-3 = 0x0006; `more` beside it) as the join and the association record it; then, with
    // `link`, the link up, which takes the protection of the HT operation into the entry.
    void FiveGhzPeer(const Bytes& more = {}, bool link = true)
    {
        Bytes op(22, 0);
        op[0] = 36;
        op[1] = 0x09;
        op[2] = 0x06;
        op[4] = 0x01;
        ASSERT_NO_FATAL_FAILURE(JoinHtAccessPoint(36, BAND_5G, op, more));
        if (link) {
            ASSERT_NO_FATAL_FAILURE(LinkUp());
        }
    }
};

TEST_F(BssInfoTest, RadioLinkWidthOf160MhzSignalledThroughSegmentOne)
{
    SetUpStation(kSecondGen);
    ASSERT_EQ(adapter_->HalInfo.MaxBandwidth, 3);  // the chip's description: 160 MHz
    ASSERT_NO_FATAL_FAILURE(HeMode());
    // The VHT and HE access point, linked.
    ASSERT_NO_FATAL_FAILURE(FiveGhzPeer(VhtHeElements()));
    ASSERT_EQ(peer_->PhyModeFlags & (0x20 | 0x40), 0x20 | 0x40);
    ChipStreams(2);
    ASSERT_EQ(QzCmdSetBssRlmParam(adapter_.get(), port0_), STATUS_SUCCESS);
    const Bytes p = LegacyPayloads(0x19).at(0);
    ASSERT_EQ(p.size(), 22u);
    const Bytes expected = {0, 2, 36, 1, 0, 2, 0, 1, 0x01, 0x00, 0x06, 0x00, 0x09, 0, 1, 2, 50, 0, 0x0F, 0x00, 2, 2};
    EXPECT_EQ(p, expected);

    // A chip whose widest bandwidth is 80 MHz (0x3501, as its description gives it) keeps the announced
    // 80 MHz.
    TearDown();
    SetUp();
    SetUpStation(0x3501);
    ASSERT_EQ(adapter_->HalInfo.MaxBandwidth, 2);
    ASSERT_NO_FATAL_FAILURE(HeMode());
    ASSERT_NO_FATAL_FAILURE(FiveGhzPeer(VhtHeElements()));
    ChipStreams(2);
    ClearSent();
    ASSERT_EQ(QzCmdSetBssRlmParam(adapter_.get(), port0_), STATUS_SUCCESS);
    const Bytes q = LegacyPayloads(0x19).at(0);
    EXPECT_EQ(q[15], 1);
    EXPECT_EQ(q[16], 42);
    EXPECT_EQ(q[17], 0);
}

// A peer whose HT MCS set holds MCS 0-7 only is one of one stream: on a chip of two, the radio link
// says one stream each way and the BSS information one transmit stream.
TEST_F(BssInfoTest, AOneStreamHtPeerGetsOneStreamOnAChipOfTwo)
{
    SetUpStation(kSecondGen);
    twoStreamPeer_ = false;
    ASSERT_NO_FATAL_FAILURE(FiveGhzPeer());
    ChipStreams(2);
    ASSERT_EQ(QzCmdSetBssRlmParam(adapter_.get(), port0_), STATUS_SUCCESS);
    const Bytes link = LegacyPayloads(0x19).at(0);
    ASSERT_EQ(link.size(), 22u);
    EXPECT_EQ(link[20], 1) << "transmit streams";
    EXPECT_EQ(link[21], 1) << "receive streams";
    ClearSent();
    ASSERT_EQ(QzCmdSetBssInfo(adapter_.get(), port0_, 0), STATUS_SUCCESS);
    const Bytes info = LegacyPayloads(0x12).at(0);
    ASSERT_EQ(info.size(), 116u);
    EXPECT_EQ(info[68 + 20], 1);
    EXPECT_EQ(info[93], 1);
    EXPECT_EQ(port0_->StreamCount, 1);
}

TEST_F(BssInfoTest, RadioLinkOfBssIndexFourIsNotSent)
{
    SetUpStation(kSecondGen);
    ASSERT_NO_FATAL_FAILURE(FiveGhzPeer());
    // The port bound to the BSS index of the Wi-Fi Direct device role, 4.
    ASSERT_NE(cnmInitAndGetBssIndexForPort(adapter_.get(), port0_, 0, TRUE), nullptr);
    ASSERT_EQ(port0_->BssIndex, 4);
    EXPECT_EQ(QzCmdSetBssRlmParam(adapter_.get(), port0_), STATUS_SUCCESS);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BssInfoTest, BssInformationBeforeLinkUpCarriesTheNetworkAndCapsTheStreams)
{
    SetUpStation(kSecondGen);
    // The OS's connect task of shared-key authentication (firmware mode 1): its connect request leaves
    // connection type 1 (no BSS type asked for).
    ASSERT_EQ(qzl_test::OsConnectTask(adapter_.get(), 2, 0, 0, "qzl-open"), STATUS_SUCCESS);
    ASSERT_EQ(port0_->Mlme.Req.BssTypeCode, 1u);
    ASSERT_EQ(port0_->Cfg.AuthAlgorithm, 2u);
    RunCallbacks();
    // The port's station entries set up again, as an entry's initialisation takes the port's
    // authentication algorithm into it.
    ASSERT_EQ(MlmeSyncInitMacTab(port0_, TRUE), STATUS_SUCCESS);
    peer_ = MlmeSyncMacTabMatchedRoleType(port0_, MAC_ENTRY_KIND_PEER);
    ASSERT_NE(peer_, nullptr);
    // WMM in use: the installation's "WMMCapable" 1, taken by the join's beacon step; the access point's
    // association gives the port its BSSID, and its entry the PHY types 0x18 (HT, OFDM of 5 GHz).
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WMMCapable", 1}}));
    ASSERT_NO_FATAL_FAILURE(FiveGhzPeer({}, false));
    ASSERT_EQ(port0_->WmmInUse, 1);
    ASSERT_EQ(peer_->AuthMode, 2u);
    // A station's current SSID comes only with its link up, which this record of a link not yet up must
    // not have: written.
    const char ssid[] = "qzl-open";
    std::memcpy(port0_->CurrentSsid, ssid, 8);
    port0_->CurrentSsidLen = 8;  // no writer before the link up (see above)
    ChipStreams(1);  // one stream
    ASSERT_EQ(QzCmdSetBssInfo(adapter_.get(), port0_, 0), STATUS_SUCCESS);
    const Bytes p = LegacyPayloads(0x12).at(0);
    ASSERT_EQ(p.size(), 116u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 1) << "link not up yet";
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 8);
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 12), Bytes(ssid, ssid + 8));
    EXPECT_EQ(Bytes(p.begin() + 36, p.begin() + 42), Bytes(kApAddress, kApAddress + 6));
    EXPECT_EQ(p[42], 1);
    EXPECT_EQ(U16(p, 44), 0x3FCF);
    EXPECT_EQ(U16(p, 46), 0x000F);
    EXPECT_EQ(p[48], peer_->StaRecIdx);
    EXPECT_EQ(U16(p, 50), 0x4B);
    EXPECT_EQ(p[53], 1);
    EXPECT_EQ(p[54], 1);
    EXPECT_EQ(p[55], 0x18);
    EXPECT_EQ(p[58], port0_->MacTab.OwnWlanIdx);
    EXPECT_EQ(p[61], 0);
    EXPECT_EQ(p[68 + 2], 36);
    EXPECT_EQ(p[68 + 20], 1) << "radio-link streams capped by the chip";
    EXPECT_EQ(p[90], 4);
    EXPECT_EQ(p[93], 1) << "two streams offered, one allowed";
    EXPECT_EQ(peer_->PeerHtCapability[4], 0) << "capping clears the entry's MCS 8-15";
    EXPECT_EQ(port0_->StreamCount, 1);

    // Third generation: the firmware's BSS record holds the BSSID and the radio link.
    TearDown();
    SetUp();
    SetUpStation(kThirdGen);
    ClearSent();
    // The access point's association response gives the port its BSSID.
    ASSERT_NO_FATAL_FAILURE(FiveGhzPeer({}, false));
    ASSERT_EQ(QzCmdSetBssInfo(adapter_.get(), port0_, 0), STATUS_SUCCESS);
    auto bss = Records().Bss(0);
    ASSERT_TRUE(bss.has_value());
    EXPECT_TRUE(bss->unified);
    EXPECT_EQ(bss->bssid, (std::array<uint8_t, 6>{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01}));
    EXPECT_EQ(bss->primaryChannel, 36);
    EXPECT_EQ(bss->band, 2);
    // Its basic tag (0x00, length 32): activation, own MAC index twice, band index 0xFF (legacy 4),
    // connection type 0x10001 (an infrastructure station), 0 as the accepted association set the port's
    // connected bit (0x80; 1 only while that bit is clear), the port's index byte, the BSSID, the own
    // entry's WLAN index, the peer's station record.
    ASSERT_EQ(bss->tags.count(0x00), 1u);
    const Bytes basic = bss->tags.at(0x00);
    ASSERT_EQ(basic.size(), 28u);  // behind the tag's 4-byte header
    const PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedRoleType(port0_, MAC_ENTRY_KIND_PEER);
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(ReadOnce(port0_->ConnectionFlags) & 0x80u, 0u);
    EXPECT_EQ(Bytes(basic.begin(), basic.begin() + 10), (Bytes{1, 0, 0, 0xFF, 0x01, 0x00, 0x01, 0x00, 0, 0}));
    EXPECT_EQ(Bytes(basic.begin() + 10, basic.begin() + 16), Bytes(kApAddress, kApAddress + 6));
    EXPECT_EQ(U16(basic, 16), port0_->MacTab.OwnWlanIdx);
    EXPECT_EQ(U16(basic, 22), peer->StaRecIdx);
}

}  // namespace
}  // namespace jointest
