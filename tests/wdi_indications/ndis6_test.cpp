// The NDIS-6 indication layer: the association result and its record, the connection completion,
// the link figures, the scan end and the bus-hang event.
#include "support/join_steps.h"
#include "wdiind_support.h"
#include "platform/wdi/wdiconnect.h"
#include "hal/common/phy_cfg.h"
#include "Common/qzevent_capability.h"
#include "kshim/host/wificx_peer.h"
#include "support/crossings.h"
#include "support/eventually.h"

namespace {

using kshim::host::WdiIndication;
using kshim::host::WdiRequest;
using wdiind_test::IndTest;
using wdiind_test::Tlv;
using wdiind_test::U32;

class Ndis6 : public wdiind_test::OwnEntryTest {
protected:
    void TearDown() override
    {
        kshim::host::ClockSetAuto();  // a test that held the OS's scan on the manual clock lets it run out
        ADAPTER_INDICATION_BLOCK& ind = Adapter()->Ind;
        ind.Beacon = nullptr;
        ind.AssocRequest = nullptr;
        ind.AssocResponse = nullptr;
        OwnEntryTest::TearDown();
    }

    // Stores the frames of the association as the connect path does.
    void StoreFrames(ULONG requestLength, ULONG responseLength)
    {
        beacon_.assign(24 + 6, 0xBE);
        request_.assign(requestLength, 0x11);
        response_.assign(responseLength, 0x22);
        for (size_t i = 24; i < request_.size(); ++i) {
            request_[i] = static_cast<uint8_t>(i);
        }
        ADAPTER_INDICATION_BLOCK& ind = Adapter()->Ind;
        ind.Beacon = beacon_.data();
        ind.BeaconLength = static_cast<ULONG>(beacon_.size());
        ind.AssocRequest = request_.data();
        ind.AssocRequestLength = requestLength;
        ind.AssocResponse = response_.data();
        ind.AssocResponseLength = responseLength;
    }

    std::vector<uint8_t> beacon_;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> response_;
};

TEST_F(Ndis6, ASuccessfulAssociationSendsItsResultWithTheFrames)
{
    PMP_PORT port = Port();
    // The OS's connect parameters: RSNA-PSK with CCMP (the setters the connect task runs).
    WdiSetAuthenticationAlgorithm(Adapter(), port, 7);
    WdiSettUnicastCipherAlgorithm(Adapter(), port, 4);
    ASSERT_TRUE(qzl_test::Settle());  // the cipher's PHY mode, applied on the control thread
    ASSERT_EQ(port->Mlme.AuthAlgorithm, 7u);
    ASSERT_EQ(port->Mlme.UnicastCipher, 4u);
    const ULONG groupCipher[1] = {4};  // the OS's multicast cipher: CCMP
    WdiSetMulticastCipherAlgorithm(Adapter(), port, 1, groupCipher);
    ASSERT_EQ(port->Ind.MulticastCipher, 4u);
    port->Mlme.Conn.Reassoc = 1;  // the association machine sent a reassociation request
    StoreFrames(24 + 4, 24 + 3);
    EXPECT_EQ(N6PlatformIndicateAssociationCompletion(Adapter(), port, 0, 1), STATUS_SUCCESS);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ASSOCIATION_RESULT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Status(), 0u);
    std::vector<uint8_t> result = Tlv(seen[0], WDI_TLV_ASSOCIATION_RESULT);
    ASSERT_EQ(result.size(), 52u);
    EXPECT_EQ(U32(result, 0), 0u);
    EXPECT_EQ(U32(result, 4), 1u);   // reassociation
    EXPECT_EQ(U32(result, 8), 7u);   // authentication
    EXPECT_EQ(U32(result, 12), 4u);  // unicast cipher
    EXPECT_EQ(U32(result, 32), 3u);  // DS information
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_ASSOC_REQUEST_FRAME), (std::vector<uint8_t>{24, 25, 26, 27}));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_ASSOC_RESPONSE_FRAME), (std::vector<uint8_t>{0x22, 0x22, 0x22}));
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BEACON_FRAME), std::vector<uint8_t>(6, 0xBE));
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_DEVICE_CONTEXT), 0), 0u);  // the scan task stores none
    EXPECT_EQ(Adapter()->Ind.AssocRequestLength, 0u) << "the stored lengths are cleared";
    EXPECT_EQ(Adapter()->Ind.AssocResponseLength, 0u);
}

TEST_F(Ndis6, ARefusedAssociationSendsTheMappedStatusAndAddsNoPeer)
{
    kshim::host::TraceClear();
    EXPECT_EQ(N6PlatformIndicateAssociationCompletion(Adapter(), Port(), 17, 1), STATUS_SUCCESS);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ASSOCIATION_RESULT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Status(), 0xC0000001u);
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_ASSOCIATION_RESULT), 0), 1u);
    EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_ASSOCIATION_RESULT), 8), 0u) << "no values on a refusal";
    EXPECT_EQ(qzltest::NotBuiltCalls("N6PlatformIndicateAssociationCompletion"), 0u)
        << "the peer is only added after a success";
}

// A stored frame no longer than its MAC header counts as none; it cannot shrink the record's size.
TEST_F(Ndis6, ShortStoredFramesAreLeftOut)
{
    StoreFrames(10, 24);
    EXPECT_EQ(N6PlatformIndicateAssociationCompletion(Adapter(), Port(), 0, 1), STATUS_SUCCESS);
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ASSOCIATION_RESULT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_ASSOC_REQUEST_FRAME).empty());
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_ASSOC_RESPONSE_FRAME).empty());
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_BEACON_FRAME).size(), 6u);
}

TEST_F(Ndis6, WithoutARecordBufferTheResultGoesAloneAndTheCallFails)
{
    StoreFrames(30, 30);
    kshim::host::FaultArm("pool", "ZV12", 1, STATUS_INSUFFICIENT_RESOURCES, 6);
    EXPECT_EQ(N6PlatformIndicateAssociationCompletion(Adapter(), Port(), 0, 1), STATUS_INSUFFICIENT_RESOURCES);
    kshim::host::FaultClearAll();
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ASSOCIATION_RESULT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_ASSOCIATION_RESULT).size(), 52u);
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_ASSOC_REQUEST_FRAME).empty());
    EXPECT_TRUE(Tlv(seen[0], WDI_TLV_BEACON_FRAME).empty());
}

TEST_F(Ndis6, ProtectedManagementCiphers)
{
    PMP_PORT port = Port();
    struct Case {
        ULONG auth;
        ULONG unicast;
        ULONG multicast;
        UCHAR pmf;
        uint32_t mgmt;
    };
    for (const Case& c : {Case{7, 4, 4, 1, 6}, Case{7, 4, 4, 0, 0}, Case{7, 2, 2, 1, 0}, Case{8, 9, 9, 1, 12},
                          Case{9, 4, 9, 1, 12}, Case{9, 4, 4, 1, 6}}) {
        kshim::host::WifiClearIndications();
        // Management-frame protection: MFPC (bit 7) in the adapter's own and the access point's RSN
        // capabilities (the OS connect task's settings and the candidate choice's copy of the access
        // point's RSN element give them; row inputs here, as that task's scan and join are not run).
        Adapter()->StaConnect.MfpByte = c.pmf != 0 ? 0x80 : 0;
        port->Mlme.Cntl.RsnCapability = c.pmf != 0 ? 0x80 : 0;
        WdiSetAuthenticationAlgorithm(Adapter(), port, c.auth);
        WdiSettUnicastCipherAlgorithm(Adapter(), port, c.unicast);
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(port->Mlme.AuthAlgorithm, c.auth);
        ASSERT_EQ(port->Mlme.UnicastCipher, c.unicast);
        const ULONG groupCipher[1] = {c.multicast};  // the OS's multicast cipher, as the connect task sets it
        WdiSetMulticastCipherAlgorithm(Adapter(), port, 1, groupCipher);
        ASSERT_EQ(port->Ind.MulticastCipher, c.multicast);
        (void)N6PlatformIndicateAssociationCompletion(Adapter(), port, 0, 1);
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_ASSOCIATION_RESULT);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(U32(Tlv(seen[0], WDI_TLV_ASSOCIATION_RESULT), 20), c.mgmt) << c.auth << " " << c.unicast;
    }
    // The rows' inputs taken back.
    Adapter()->StaConnect.MfpByte = 0;
    port->Mlme.Cntl.RsnCapability = 0;
}

// The device added under an OS of WDI version 0x60010: an OS of a version up to 0x60027 has a value for
// the soft access point's operation mode, which the current one (0x60030) has not.
class Ndis6OnOlderOs : public Ndis6 {
protected:
    void Configure() override { kshim::host::SetOsWdiVersion(0x00060010); }
    void TearDown() override
    {
        Ndis6::TearDown();
        kshim::host::SetOsWdiVersion(0x00060030);  // the simulated OS's own version
    }
};

TEST_F(Ndis6OnOlderOs, LinkUpSpeedByConfiguration)
{
    PMP_PORT port = Port();
    struct Case {
        const char* what;
        UCHAR linkSpeedStatus;
        ULONG subtype;
        UCHAR wirelessMode;
        ULONG cipher;
        UCHAR prohibit;
        UCHAR channel;
        ULONG flags;
        uint64_t speed;
    };
    // The station's rows first, then the soft access point's (subtype 2: the OS's change of port 0's
    // operation mode to access point), then the running group owner's (4: "OpMode" 1 in the
    // configuration makes port 0 the access point of operation mode 4); no mode goes back to the one
    // before, so the rows run in this order. The OS's unicast cipher is set first: TKIP as the station's
    // (its encryption-status code 3 stays when the OS then makes the port an access point); the soft
    // access point's own ciphers are stored as its cipher.
    ASSERT_EQ(Adapter()->TlvContext.PeerVersion, 0x00060010u);
    for (const Case& c : {Case{"ad hoc without its N mode", 1, 0, PHY_11N, 4, 0, 6, PORT_STATUS_ADHOC_LINK_UP, 54000000},
                          // No step keeps the port's legacy-rate count: it stays 0, below 4.
                          Case{"legacy station", 1, 0, PHY_11G, 4, 0, 6, 0, 11000000},
                          Case{"TKIP, prohibited on HT", 0, 2, PHY_11N, 2, 1, 6, 0, 54000000},
                          Case{"WEP, prohibited on HT", 0, 2, PHY_11N, 1, 1, 6, 0, 54000000},
                          Case{"WEP, prohibited on HT, 11b", 0, 2, PHY_11B, 5, 1, 6, 0, 11000000},
                          Case{"group owner without HT", 0, 4, PHY_11G, 4, 0, 6, 0, 54000000},
                          Case{"channel 14", 0, 4, PHY_11G, 4, 0, 14, 0, 11000000}}) {
        // The OS's unicast cipher, as the connect task (or the start of the access point) sets it on the
        // port (no desired SSID: the PHY mode stays); its PHY mode is applied on the control thread.
        WdiSettUnicastCipherAlgorithm(Adapter(), port, c.cipher);
        ASSERT_EQ(port->Mlme.UnicastCipher, c.cipher) << c.what;
        ASSERT_TRUE(qzl_test::Settle()) << c.what;
        if (c.subtype == 2 && port->OpMode != 2) {
            ASSERT_EQ(ChangeOperationMode(0, 1, EXTAP), port) << c.what;
        }
        // "LinkSpeedStatus", "ProhibitTKIPonHT" (its port copy comes with port 0's defaults) and, for
        // the group owner's rows, "OpMode" 1.
        ReadRegistry({{"LinkSpeedStatus", c.linkSpeedStatus},
                      {"ProhibitTKIPonHT", c.prohibit},
                      {"OpMode", c.subtype == 4 ? 1u : 0u}});
        ASSERT_EQ(Adapter()->RegistryBlock.LinkSpeedStatus, c.linkSpeedStatus) << c.what;
        ASSERT_EQ(port->Cfg.ProhibitTKIPonHT, c.prohibit) << c.what;
        ASSERT_EQ(port->Cfg.Ch14BOnly, 1) << c.what << ": \"Ch14BOnly\" at its default";
        ASSERT_EQ(port->OpMode, c.subtype) << c.what;
        // The ad hoc N mode is the working copy of "AdhocNMode", 0 at its default, which nothing here changes.
        ASSERT_EQ(Adapter()->WorkingCfg.AdhocNMode, 0) << c.what;
        // The row's PHY mode through the PHY-mode change.
        ASSERT_NO_FATAL_FAILURE(SetPhyMode(c.wirelessMode)) << c.what;
        // No join has run: no access point's HT is in use.
        ASSERT_EQ(Adapter()->Mlme.JoinTargetInfo.HtActive, 0) << c.what;
        // What a link up leaves, as row inputs: the channel and the ad hoc flag are the join's (the
        // configuration read above gives the port its configured channel again); the speed starts at
        // 1 so that the change shows.
        port->Channel.PrimaryChannel = c.channel;
        port->ConnectionFlags = c.flags;
        port->Ind.TxLinkSpeed = 1;
        EXPECT_EQ(N6PlatformIndicateNewLinkSpeedLinkUp(Adapter(), 0), 1) << c.what;
        EXPECT_EQ(port->Ind.TxLinkSpeed, c.speed) << c.what;
        EXPECT_EQ(N6PlatformIndicateNewLinkSpeedLinkUp(Adapter(), 0), 0) << c.what << ": unchanged the second time";
    }
    port->ConnectionFlags = 0;  // the ad hoc row's flag taken back
    EXPECT_EQ(N6PlatformIndicateNewLinkSpeedLinkUp(Adapter(), 7), 0) << "no such port";
}

// The link up itself: the OS connects to the open network "home" (scan, connect task, the air's access
// point answering); at the default "LinkSpeedStatus" 0 the station's speed is that of the transmit word
// the link up's rate choice gave, and the OS's link-state indication of the link up carries it.
class Ndis6Connection : public IndTest {};

TEST_F(Ndis6Connection, TheLinkUpGivesTheOsTheSpeedOfTheTransmitWord)
{
    ASSERT_EQ(Adapter()->RegistryBlock.LinkSpeedStatus, 0);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    std::unique_ptr<sim::air::World> world;
    ASSERT_NO_FATAL_FAILURE(ConnectHome(&world));
    PMP_PORT port = Port();
    // The access point's HT rates and this chip's two streams: HT MCS 15 at 20 MHz, short guard interval.
    PHY_CFG word = port->Rate.TxPhy[0];
    EXPECT_EQ(READ_PHY_CFG_MODE(Adapter(), &word), 2u);
    EXPECT_EQ(READ_PHY_CFG_MCS(Adapter(), &word), 15u);
    EXPECT_EQ(READ_PHY_CFG_BW(Adapter(), &word), 0u);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(Adapter(), &word), 1u);
    EXPECT_EQ(port->Ind.TxLinkSpeed, 144500000u);  // 289 in 500 kb/s units
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_LINK_STATE_CHANGE);
    ASSERT_FALSE(seen.empty());
    std::vector<uint8_t> state = Tlv(seen.front(), WDI_TLV_LINK_STATE_PARAMS);
    ASSERT_EQ(state.size(), 20u);
    EXPECT_EQ(U32(state, 6), 144500u) << "kb/s";
}

// The HT speed (MCS 7, 15 or 23 by the path count, at the channel width and the transmit word's guard
// interval), the VHT speed (MCS 7 at the transmit word's width and guard interval, one or two streams)
// and the speed of the transmit word itself, all from the rate tables in 500 kb/s.
TEST_F(Ndis6, HtVhtAndRateWordSpeedsAtLinkUp)
{
    PMP_PORT port = Port();
    PMP_ADAPTER a = Adapter();
    const UCHAR savedStreams = static_cast<UCHAR>(a->AntennaPath & 0x0F);
    const UCHAR savedVht = port->Cfg.VhtEnabled;
    // The chip's capability report of its spatial streams (its other PHY bytes as reported at start):
    // the antenna-path word takes the count as its receive and transmit paths.
    auto chipStreams = [&](UCHAR streams) {
        UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
        phy[CHIP_CAP_PHY_STREAMS] = streams;
        phy[CHIP_CAP_PHY_TX_LDPC] = a->Cap.ChipTxLdpc;
        phy[CHIP_CAP_PHY_RX_LDPC] = a->Cap.ChipRxLdpc;
        phy[CHIP_CAP_PHY_PATH] = a->Cap.ChipTxPathMask;
        nicCfgChipCapPhyCap(a, phy);
    };
    // A transmit word of this mode, MCS, bandwidth code and guard interval.
    auto word = [&](ULONG mode, ULONG mcs, ULONG bw, ULONG sgi) {
        PHY_CFG w = 0;
        WRITE_PHY_CFG_MODE(a, &w, mode);
        WRITE_PHY_CFG_MCS(a, &w, mcs);
        WRITE_PHY_CFG_BW(a, &w, bw);
        WRITE_PHY_CFG_SHORT_GI(a, &w, sgi);
        return static_cast<ULONG>(w);
    };
    struct Case {
        const char* what;
        UCHAR linkSpeedStatus;
        USHORT antennaPath;
        UCHAR vhtSwitch;
        UCHAR channelWidth;
        ULONG txWord;
        uint64_t speed;
    };
    for (const Case& c : {Case{"HT, one path: MCS 7, 20 MHz", 1, 0x11, 0, 0, word(2, 0, 0, 0), 65000000},
                          Case{"HT, one path, short guard interval (72.2 in 500 kb/s units)", 1, 0x11, 0, 0,
                               word(2, 0, 0, 1), 72000000},
                          Case{"HT, two paths: MCS 15, 40 MHz", 1, 0x22, 0, 1, word(2, 0, 0, 0), 270000000},
                          // A connection reports MCS 7 with one transmit path, MCS 15 with more.
                          Case{"HT, three paths: MCS 15, 20 MHz", 1, 0x33, 0, 0, word(2, 0, 0, 0), 130000000},
                          Case{"HT, no path count: as two", 1, 0x00, 0, 0, word(2, 0, 0, 0), 130000000},
                          Case{"VHT, one stream, 80 MHz", 1, 0x11, 1, 2, word(4, 0, 2, 0), 292500000},
                          Case{"VHT, two streams, 20 MHz", 1, 0x22, 1, 0, word(4, 0, 0, 0), 130000000},
                          Case{"VHT, two streams, 40 MHz, short guard interval", 1, 0x22, 1, 1, word(4, 0, 1, 1),
                               300000000},
                          Case{"the station's transmit word: CCK 11 Mb/s", 0, 0x22, 1, 0, word(0, 3, 0, 0), 11000000},
                          Case{"the station's transmit word: OFDM 54 Mb/s", 0, 0x22, 1, 0, word(1, 7, 0, 0), 54000000},
                          Case{"the station's transmit word: HT MCS 7, 40 MHz, short guard interval", 0, 0x22, 0, 1,
                               word(2, 7, 1, 1), 150000000}}) {
        // "LinkSpeedStatus", and "Channel" 36 (the configuration read gives port 0 its channel).
        ReadRegistry({{"LinkSpeedStatus", c.linkSpeedStatus}, {"Channel", 36}});
        ASSERT_EQ(a->RegistryBlock.LinkSpeedStatus, c.linkSpeedStatus) << c.what;
        ASSERT_EQ(a->RegistryBlock.NetworkType, 1) << c.what << ": \"NetworkType\" at its default, infrastructure";
        ASSERT_EQ(port->Cfg.Ch14BOnly, 1) << c.what;
        ASSERT_EQ(port->OpMode, 0u) << c.what << ": a station";
        ASSERT_EQ(port->Channel.PrimaryChannel, 36) << c.what;
        // The row's path count as the chip reports it.
        chipStreams(static_cast<UCHAR>(c.antennaPath & 0x0F));
        ASSERT_EQ(a->AntennaPath & 0xFF, c.antennaPath) << c.what;
        // No link, no HE check: neither the ad hoc link flag nor HE in use.
        ASSERT_EQ(port->ConnectionFlags & PORT_STATUS_ADHOC_LINK_UP, 0u) << c.what;
        ASSERT_EQ(a->Rlm.Link.HeInUse, 0) << c.what;
        // The rest as row inputs: the start's PHY switches give one VHT switch per configuration (the
        // rows take both); width and the HT flag are the join's, the transmit word the link up's rate
        // choice (Ndis6Connection shows a link up giving them).
        port->Cfg.VhtEnabled = c.vhtSwitch;
        port->Channel.Bandwidth = c.channelWidth;
        a->Mlme.JoinTargetInfo.HtActive = 1;
        port->Rate.TxPhy[0] = c.txWord;
        port->Ind.TxLinkSpeed = 1;
        EXPECT_EQ(N6PlatformIndicateNewLinkSpeedLinkUp(a, 0), 1) << c.what;
        EXPECT_EQ(port->Ind.TxLinkSpeed, c.speed) << c.what;
    }
    // The rows' inputs taken back: the chip's own stream count reported again.
    chipStreams(savedStreams);
    a->Mlme.JoinTargetInfo.HtActive = 0;
    port->Cfg.VhtEnabled = savedVht;
}

// Only a successful association makes the access point the OS's peer (the entry of WLAN index 1).
class Ndis6Peer : public IndTest {};

TEST_F(Ndis6Peer, ASuccessfulAssociationAddsTheAccessPointAsTheOsPeer)
{
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Quiesce();
    PMP_PORT port = Port();
    ASSERT_NE(port->NetAdapter, nullptr);
    const uint8_t ap[6] = {0x02, 0x00, 0x00, 0x05, 0x95, 0x01};
    qzl_test::JoinRequest(Adapter(), port, ap, "Guest", 149, BAND_5G);  // the access point being associated
    // The firmware grants the target's channel at once; the grant's completion on the control thread
    // gives the port's entry the access point's address. The completions below read it after that.
    ASSERT_TRUE(qzl_test::Settle());
    kshim::host::ResetPeerRecords();
    EXPECT_EQ(N6PlatformIndicateAssociationCompletion(Adapter(), port, 17, 1), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::PeerCalls().empty()) << "a refused association adds no peer";
    EXPECT_EQ(N6PlatformIndicateAssociationCompletion(Adapter(), port, 0, 1), STATUS_SUCCESS);
    const std::vector<kshim::host::PeerCall> calls = kshim::host::PeerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].add);
    EXPECT_EQ(calls[0].adapter, port->NetAdapter);
    EXPECT_EQ(calls[0].address, (std::array<uint8_t, 6>{0x02, 0x00, 0x00, 0x05, 0x95, 0x01}));
    EXPECT_EQ(MlmeSyncMacTabMatchedWlanIdx(port, 1)->OsPeerAdded, 1);
    kshim::host::ResetPeerRecords();
}

// Above quality 75 (with "LinkSpeedMode" 1) the maximum link speed counts, else the firmware's rate.
TEST_F(Ndis6, PeriodicLinkSpeedByQuality)
{
    PMP_PORT port = Port();
    // "LinkSpeedMode" 1 and "NetworkType" 1 (infrastructure) are the defaults.
    ASSERT_EQ(Adapter()->RegistryBlock.LinkSpeedMode, 1u);
    ASSERT_EQ(Adapter()->RegistryBlock.NetworkType, 1);
    ASSERT_NO_FATAL_FAILURE(Link());
    ASSERT_NO_FATAL_FAILURE(SetPhyMode(PHY_11G));
    ASSERT_EQ(port->Channel.Bandwidth, BW_20);
    // The firmware's link-quality events. -69 dBm is quality 76: the maximum link speed of the
    // connection (11g at 20 MHz: 54 Mb/s) both ways.
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-69, 130));
    EXPECT_EQ(port->Ind.LastLinkQuality, 76);
    EXPECT_EQ(port->Ind.TxLinkSpeed, 54000000u);
    EXPECT_EQ(port->Ind.RxLinkSpeed, 54000000u);
    // -80 dBm is quality 45: the event's link rate, 65 Mb/s.
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-80, 130));
    EXPECT_EQ(port->Ind.LastLinkQuality, 45);
    EXPECT_EQ(port->LinkRate, 130);
    EXPECT_EQ(port->Ind.TxLinkSpeed, 65000000u);
    // -70 dBm is quality 75, not above 75: the event's link rate, 55 Mb/s.
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-70, 110));
    EXPECT_EQ(port->Ind.LastLinkQuality, 75);
    EXPECT_EQ(port->Ind.TxLinkSpeed, 55000000u);
    EXPECT_EQ(N6PlatformIndicatePeriodicLinkSpeed(Adapter(), 0), 0) << "unchanged";
}

// The firmware's link-quality event gives every chain the record's signal strength; the quality the
// OS is given changes only with its level (a fifth of the scale).
TEST_F(Ndis6, LinkQualityReportsOnlyALevelChange)
{
    PMP_PORT port = Port();
    ASSERT_NO_FATAL_FAILURE(Link());
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-45, 130));  // quality 91
    EXPECT_EQ(port->Ind.ChainRssi[0], -45);
    EXPECT_EQ(port->Ind.ChainRssi[1], -45);
    EXPECT_EQ(port->Ind.ReportedRssi, -45);
    EXPECT_EQ(port->Ind.LastLinkQuality, 91);
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-44, 130));  // quality 92: the same level
    EXPECT_EQ(port->Ind.ReportedRssi, -44);
    EXPECT_EQ(port->Ind.LastLinkQuality, 91);
    EXPECT_EQ(N6PlatformIndicateLinkQuality(Adapter(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(LinkQuality(-60, 130));  // quality 82: another level
    EXPECT_EQ(port->Ind.LastLinkQuality, 82);
}

TEST_F(Ndis6, AScanEndCompletesTheScanTaskOnlyWhenAScanIsPending)
{
    // No scan asked for: the end clears the scan flags and completes nothing.
    ASSERT_EQ(Adapter()->OsScanRequest, 0);
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_OS_SCAN, "test");
    {
        qzl_test::MachinesHeld held(Adapter());
        PlatformIndicateScanStatus(Adapter(), Port(), 0, 1, 0);
    }
    EXPECT_FALSE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_OS_SCAN));
    EXPECT_TRUE(Seen(WDI_INDICATION_SCAN_COMPLETE).empty());
    EXPECT_EQ(Block().TaskPending, 0);

    // The OS's scan task (every channel, broadcast) on its station adapter: the scan is held on the
    // manual clock, so this end comes first.
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Quiesce();
    kshim::host::ClockSetManual();
    WDI_SCAN_PARAMETERS parameters{};
    std::memset(parameters.Bssid, 0xFF, 6);
    parameters.ScanMode.ScanType = 1;
    ULONG length = 0;
    PUCHAR tlvs = nullptr;
    ASSERT_EQ(WdiTlvGenerateTaskScan(&parameters, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
    const std::vector<uint8_t> generated(tlvs, tlvs + length);
    WdiTlvFreeGenerated(tlvs);
    EXPECT_EQ(Send(WDI_TASK_SCAN, 0, 33, generated).Status(), STATUS_SUCCESS);
    Quiesce();
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_EQ(Adapter()->OsScanRequest, 1);
    ASSERT_EQ(Block().TaskPending, 1);
    ASSERT_EQ(Port()->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_SCAN)) << "the scan's sync machine runs";
    {
        // The MLME thread waits for its next message (settled above): the end runs with the handler
        // held, as the scan's own callers run it.
        qzl_test::MachinesHeld held(Adapter());
        PlatformIndicateScanStatus(Adapter(), Port(), 0, 0, 1);
    }
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_SCAN_COMPLETE);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].TransactionId(), 33u);
    EXPECT_EQ(Adapter()->OsScanRequest, 0);
    EXPECT_EQ(Port()->Mlme.SyncMachine.CurrState, 0u);
    EXPECT_EQ(Block().TaskPending, 0);
}

TEST_F(Ndis6, ABusHangIsAnIhvEvent)
{
    N6PlatformIndicateBusHang(Adapter());
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_IHV_EVENT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_IHV_EVENT), (std::vector<uint8_t>{189, 0, 1, 0, 0}));
    kshim::host::FaultArm("pool", "ZV40", 1, STATUS_INSUFFICIENT_RESOURCES, 6);
    N6PlatformIndicateBusHang(Adapter());
    kshim::host::FaultClearAll();
    EXPECT_EQ(Seen(WDI_INDICATION_IHV_EVENT).size(), 1u);
}

TEST_F(Ndis6, AnAssociationStartOutsideAnOsConnectionOpensAndClosesOneDialogue)
{
    // No OS connect request yet: neither its mark nor an indicated connection.
    ASSERT_EQ(Adapter()->Ind.ConnectRequest.OsInitiated, 0);
    ASSERT_EQ(Adapter()->Ind.ConnectRequest.ConnectionIndicated, 0);
    // The pending start the connect request (MlmeConnectRequest) leaves, without its connect machine's
    // run, which would end the attempt through the same dialogue.
    Adapter()->Ind.ConnectionStartPending = 1;
    N6PlatformIndicateAssociationStart(Adapter(), Port(), nullptr, 0, 5);
    EXPECT_EQ(Adapter()->Ind.ConnectRequest.ConnectionIndicated, 1);
    EXPECT_EQ(Port()->Ind.State.AllowedMask, INDICATION_ALLOWED_IDLE) << "started and completed";
    const UCHAR next = Port()->Ind.History.NextIndex;
    N6PlatformIndicateAssociationStart(Adapter(), Port(), nullptr, 0, 5);
    EXPECT_EQ(Port()->Ind.History.NextIndex, next) << "once only";
}

}  // namespace
