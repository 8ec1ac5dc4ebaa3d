// The link-up speed of a station: the join records what the access point offers, link up chooses the
// transmit words from it, and the speed the OS is told is the data word's rate (legacy, HT, VHT or HE
// peers, second- and third-generation chips).
#include <string>

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzevent_capability.h"
#include "Common/rlm.h"
#include "connect/join_fixture.h"
#include "hal/common/phy_cfg.h"

namespace jointest {
namespace {

// VHT Capabilities: short GI for 80 MHz, MCS 0-9 each way on the streams of `map` (two by default).
Bytes VhtCap(uint16_t map = 0xFFFA)
{
    const uint8_t lo = static_cast<uint8_t>(map & 0xFF), hi = static_cast<uint8_t>(map >> 8);
    return Ie(191, {0x20, 0x00, 0x00, 0x00, lo, hi, 0x00, 0x00, lo, hi, 0x00, 0x00});
}
// VHT Operation: 80 MHz around channel 42.
Bytes VhtOp() { return Ie(192, {0x01, 42, 0x00, 0xFC, 0xFF}); }
// HE Capabilities (extension 35): 40 and 80 MHz in the 5 GHz band, two streams of HE-MCS 0-11.
Bytes HeCap()
{
    Bytes body = {35, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA, 0xFF, 0xFA, 0xFF};
    return Ie(255, body);
}
// HE Operation (extension 36): no 6 GHz information, BSS colour 1, basic HE-MCS 0-7 on one stream.
Bytes HeOp() { return Ie(255, {36, 0x00, 0x00, 0x00, 0x01, 0xFC, 0xFF}); }

class LinkRates : public JoinMachineTest {
protected:
    // Port 0 in `mode` with two streams each way, joined to an access point of `channel` offering
    // `more` beside its HT elements, then linked.
    void JoinAndLinkUp(USHORT deviceId, UCHAR mode, UCHAR channel, const Bytes& more, bool sixGhzConfig = false,
                       bool htPeer = true)
    {
        SetUpJoin(deviceId);
        // The chip's capability reports: two streams each way (LDPC as the start left it), and the 6 GHz
        // band when the row configures it.
        UCHAR phy[16] = {};
        phy[CHIP_CAP_PHY_STREAMS] = 2;
        phy[CHIP_CAP_PHY_TX_LDPC] = adapter_->Cap.ChipTxLdpc;
        phy[CHIP_CAP_PHY_RX_LDPC] = adapter_->Cap.ChipRxLdpc;
        phy[CHIP_CAP_PHY_PATH] = adapter_->Cap.ChipTxPathMask;
        nicCfgChipCapPhyCap(adapter_.get(), phy);
        ASSERT_EQ(adapter_->AntennaPath & 0xFF, 0x22);
        ASSERT_EQ(adapter_->Cap.HwAntennaPath & 0xFF, 0x22);
        const UCHAR sixGhz[4] = {static_cast<UCHAR>(sixGhzConfig ? 1 : 0), 0, 0, 0};
        nicCfgChipCap6GCap(adapter_.get(), sixGhz);
        // The widest bandwidth of the second-generation chips (160 MHz) on every chip: the rows' speeds
        // are those of that chip's table.
        adapter_->HalInfo.MaxBandwidth = 3;
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Config_6G", sixGhzConfig ? 1u : 0u}}));
        // The configuration read gave port 0 its defaults; the start takes the configured PHY mode
        // ("CurrPhyMode" 0: HE on the second generation, EHT on the third) into the working
        // configuration and the port.
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        NdisCommonInitUpdatePortDefaultSetting(port0_);
        ASSERT_EQ(port0_->WirelessMode, deviceId == kThirdGen ? PHY_11BE : PHY_11He);
        ASSERT_EQ(port0_->Cfg.TransmitSetting, 0x22D8F9u);  // "TransmitSetting" default: MCS 15, short GI
        ASSERT_EQ(port0_->Cfg.BaCapability, 0x0B834040u);   // "BACapability" default
        // The join request for the attempt's candidate (the join target's channel and band), then the
        // set-up of its channel grant (the port on the target's channel; the target does not answer the
        // probe requests).
        const ULONG band = channel <= 14 ? 1 : 2;
        ASSERT_NO_FATAL_FAILURE(Candidate(channel));
        JoinRequest(0);
        ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Channel, channel);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, channel);
        ASSERT_EQ(port0_->Channel.Band, band);
        // The VHT and HE controls of the configured mode, as the start builds them; then the OS's PHY-mode
        // setting of the row's mode.
        ASSERT_EQ(VhtInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(HeInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, mode, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(port0_->WirelessMode, mode);
        Deliver(kBssid, channel, kSsid, htPeer, more);
        ASSERT_EQ(Drain().size(), 1u) << "the join is confirmed";
        port0_->Ind.TxLinkSpeed = 1;  // a mark the link up's speed report must replace
        MlmeCntLinkUp(port0_, 1);
    }

    ULONG DataField(ULONG (*read)(PMP_ADAPTER, const PHY_CFG*))
    {
        PHY_CFG w = port0_->Rate.TxPhy[0];
        return read(adapter_.get(), &w);
    }
};

struct SpeedRow {
    const char* name;
    USHORT device;
    UCHAR mode;
    UCHAR channel;
    bool vht;
    bool he;
    bool sixGhzConfig;
    // The data word the OS's speed comes from, and the speed in b/s.
    ULONG wordMode;
    ULONG mcs;
    ULONG nss;  // 0 one stream, 1 two
    ULONG bw;   // 0 20, 2 80 MHz
    uint64_t speed;
    // The management word (the own broadcast entry's): CCK (0) or OFDM (1), MCS 0 (1 or 6 Mb/s).
    ULONG mgmtMode;
    ULONG stbc;  // the data word's STBC: both the port and the access point send it
    bool legacyPeer = false;  // the access point has no HT elements
    uint16_t peerVhtMap = 0xFFFA;  // the access point's VHT MCS map
    uint8_t peerHtInfo = 0xEE;     // the low byte of the access point's HT capability information
    uint8_t peerMcs8To15 = 0xFF;   // the access point's MCS 8-15 byte (0: one stream)
};

const SpeedRow kSpeedRows[] = {
    // HT MCS 15 (both sides hold it), 20 MHz, 400 ns guard interval: 144.4 Mb/s, to the nearest
    // 500 kb/s step.
    {"HtPeerOn24GHz", kSecondGen, 9, 6, false, false, false, 2, 15, 1, 0, 144500000, 0, 1},
    // An access point that does not send STBC itself is not sent STBC.
    {"HtPeerWithoutStbc", kSecondGen, 9, 6, false, false, false, 2, 15, 1, 0, 144500000, 0, 0, false, 0xFFFA, 0x6E},
    // VHT MCS 9, two streams, 80 MHz, short guard interval: 866.7 Mb/s, to the nearest 500 kb/s step.
    // Management frames: the access point's lowest rate not below the 5 GHz floor of mode 11, 6 Mb/s
    // (its list begins with 1 Mb/s).
    {"VhtPeerOn5GHz", kSecondGen, 11, 36, true, false, false, 4, 9, 1, 2, 866500000, 1, 1},
    // A peer of one stream is sent one stream whatever the own map: VHT MCS 9, 80 MHz, short guard
    // interval: 433.3 Mb/s, to the nearest 500 kb/s step.
    {"OneStreamVhtPeer", kSecondGen, 11, 36, true, false, false, 4, 9, 0, 2, 433500000, 1, 1, false, 0xFFFE},
    // An HE port without the 6 GHz condition takes the VHT maps: HE-MCS 9, two streams, 80 MHz,
    // 0.8 us: 960.8 Mb/s.
    {"HePeerWithTheVhtMaps", kThirdGen, 13, 36, true, true, false, 5, 9, 1, 2, 960800000, 0, 1},
    // In HE mode the HE maps: HE-MCS 11, two streams, 80 MHz, 0.8 us: 1201.0 Mb/s.
    {"HePeerWithTheHeMaps", kThirdGen, 13, 36, true, true, true, 5, 11, 1, 2, 1201000000, 0, 1},
    {"HePeerOnASecondGenerationChip", kSecondGen, 13, 36, true, true, true, 5, 11, 1, 2, 1201000000, 0, 1},
    // A legacy peer: the highest rate both the access point's list (1 to 18 Mb/s) and the configured
    // list of the PHY mode hold, 18 Mb/s (OFDM index 7, MCS 3).
    {"LegacyPeerOn24GHz", kSecondGen, 9, 6, false, false, false, 1, 3, 0, 0, 18000000, 0, 0, true},
    // An 11g port (mode 4) sends management frames at 6 Mb/s, its floor, though the access point
    // offers 1 Mb/s.
    {"LegacyPeerOn24GHzThirdGeneration", kThirdGen, 4, 6, false, false, false, 1, 3, 0, 0, 18000000, 1, 0, true},
    // Channel 14 with "Ch14BOnly" on (its default): the highest usable rate is the highest CCK rate,
    // 11 Mb/s (index 3), though the access point and the mode offer 18 Mb/s.
    {"LegacyPeerOnChannel14", kSecondGen, 9, 14, false, false, false, 0, 3, 0, 0, 11000000, 0, 0, true},
    // The port's configured MCS 15 is its only MCS; a one-stream access point holds no MCS of it: the
    // data word falls back to MCS 32 (the streams as the legacy word left them); the OS is told the HT
    // table's entry 128 (MCS 32, 20 MHz, short guard interval), 45 Mb/s.
    {"OneStreamHtPeerWithoutTheConfiguredMcs", kSecondGen, 9, 6, false, false, false, 2, 32, 0, 0, 45000000, 0, 1, false,
     0xFFFA, 0xEE, 0x00},
};

class LinkUpSpeed : public LinkRates, public ::testing::WithParamInterface<SpeedRow> {};

TEST_P(LinkUpSpeed, IsTheRateOfTheChosenDataWord)
{
    const SpeedRow& row = GetParam();
    Bytes more;
    if (row.vht) {
        for (const Bytes& e : {VhtCap(row.peerVhtMap), VhtOp()}) {
            more.insert(more.end(), e.begin(), e.end());
        }
    }
    if (row.he) {
        for (const Bytes& e : {HeCap(), HeOp()}) {
            more.insert(more.end(), e.begin(), e.end());
        }
    }
    bool htElements = !row.legacyPeer;
    if (htElements && (row.peerHtInfo != HtCap()[0] || row.peerMcs8To15 != HtCap()[4])) {
        // The access point's own HT elements instead of the join's usual ones.
        Bytes cap = HtCap();
        cap[0] = row.peerHtInfo;
        cap[4] = row.peerMcs8To15;
        Bytes ht = Ie(45, cap);
        const Bytes op = Ie(61, HtOp(row.channel));
        ht.insert(ht.end(), op.begin(), op.end());
        more.insert(more.begin(), ht.begin(), ht.end());
        htElements = false;
    }
    JoinAndLinkUp(row.device, row.mode, row.channel, more, row.sixGhzConfig, htElements);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(adapter_->ConnectRates.LinkVht, row.vht ? 1 : 0);
    EXPECT_EQ(DataField(READ_PHY_CFG_MODE), row.wordMode);
    EXPECT_EQ(DataField(READ_PHY_CFG_MCS), row.mcs);
    EXPECT_EQ(DataField(READ_PHY_CFG_NSS), row.nss);
    EXPECT_EQ(DataField(READ_PHY_CFG_BW), row.bw);
    EXPECT_EQ(DataField(READ_PHY_CFG_STBC), row.stbc);
    EXPECT_EQ(port0_->Ind.TxLinkSpeed, row.speed);
    PMAC_TABLE_ENTRY broadcast = MlmeSyncMacTabMatchedRoleType(port0_, MAC_ENTRY_KIND_OWN_BSS);
    ASSERT_NE(broadcast, nullptr);
    PHY_CFG mgmt = broadcast->PhyCfgData;
    EXPECT_EQ(READ_PHY_CFG_MODE(adapter_.get(), &mgmt), row.mgmtMode) << "management frames";
    EXPECT_EQ(READ_PHY_CFG_MCS(adapter_.get(), &mgmt), 0u);
    ASSERT_EQ(MlmeCntLinkDown(port0_, 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->ConnectRates.LinkVht, 0) << "the link's VHT flag goes with the link";
}

INSTANTIATE_TEST_SUITE_P(Peers, LinkUpSpeed, ::testing::ValuesIn(kSpeedRows),
                         [](const ::testing::TestParamInfo<SpeedRow>& info) { return std::string(info.param.name); });

// The join keeps what rate selection reads of the access point: its filtered rate lists, the HT
// capability it adopted, and the VHT and HE maps the access point receives with.
TEST_F(LinkRates, TheJoinRecordsTheAccessPointsRatesAndMaps)
{
    SetUpJoin(kThirdGen);
    // Mode 13 with VHT and HE on: the configured mode taken at start (EHT on this chip), the VHT and HE
    // controls built for it, then the OS's PHY-mode setting of mode 13.
    NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
    NdisCommonInitUpdatePortDefaultSetting(port0_);
    ASSERT_EQ(VhtInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
    ASSERT_EQ(HeInitCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
    ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port0_, PHY_11He, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(port0_->WirelessMode, PHY_11He);
    ASSERT_EQ(port0_->Cfg.VhtEnabled, 1);
    ASSERT_EQ(port0_->HeEnabled, 1);
    // The join request for the attempt's candidate on channel 36.
    ASSERT_NO_FATAL_FAILURE(Candidate(36));
    JoinRequest(0);
    ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Channel, 36);
    ASSERT_EQ(adapter_->Mlme.JoinTargetInfo.Band, 2u);
    Bytes more = VhtCap();
    for (const Bytes& e : {VhtOp(), HeCap(), HeOp()}) {
        more.insert(more.end(), e.begin(), e.end());
    }
    Deliver(kBssid, 36, kSsid, true, more);
    ASSERT_EQ(Drain().size(), 1u);
    const CONNECT_RATES& c = adapter_->ConnectRates;
    EXPECT_EQ(c.SupRatesLen, 8);
    EXPECT_EQ(Bytes(c.SupRates, c.SupRates + 8), Bytes({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}));
    EXPECT_EQ(c.ExtRatesLen, 0);
    EXPECT_EQ(c.HtPresent, 1);
    EXPECT_EQ(c.HtCapInfo, 0x01EE);
    EXPECT_EQ(c.HtAmpduParams, 0x17);
    EXPECT_EQ(Bytes(c.HtMcsSet, c.HtMcsSet + 3), Bytes({0xFF, 0xFF, 0x00}));
    EXPECT_EQ(c.VhtCap, 0x20u);
    EXPECT_EQ(c.VhtMcsMap, 0xFFFA);
    EXPECT_EQ(c.VhtOpWidth, 1);
    EXPECT_EQ(c.HeFlag, 1);
    EXPECT_EQ(c.HeMcsMap, 0xFFFA);

    // A later join of a legacy access point forgets the HT, VHT and HE records: the join request and the
    // set-up of its channel grant again, then the access point's beacon without them.
    JoinRequest(0);
    (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
    ASSERT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_JOIN));
    (void)Drain();
    Deliver(kBssid, 36, kSsid, false);
    ASSERT_EQ(Drain().size(), 1u);
    EXPECT_EQ(c.HtPresent, 0);
    EXPECT_EQ(c.HtCapInfo, 0);
    EXPECT_EQ(c.VhtCap, 0u);
    EXPECT_EQ(c.VhtMcsMap, 0);
    EXPECT_EQ(c.VhtOpWidth, 0);
    EXPECT_EQ(c.HeFlag, 0);
}

}  // namespace
}  // namespace jointest
