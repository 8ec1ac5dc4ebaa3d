// The HT and VHT settings of an HT-capable PHY mode: the MCS set by stream count, the bandwidth and
// centre channels, the own HT Capabilities and Operation bodies and Extended Capabilities bits, the
// request written back into the transmit words, and the access point's EDCA defaults as the firmware
// receives them.
#include "Common/mlme/mlmeassoc_types.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/qzevent_capability.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/wdiconnect.h"
#include "connect/join_fixture.h"
#include "support/join_steps.h"
#include "hal/common/phy_cfg.h"

#include <array>

namespace jointest {
namespace {

using Mcs3 = std::array<UCHAR, 3>;

class HtVht : public JoinTest {
protected:
    void SetUpHt()
    {
        SetUpStation(kSecondGen);
        // The device's configuration as the driver reads it: port 0 in its VHT-capable working mode.
        ASSERT_NO_FATAL_FAILURE(Configure({}));
        ASSERT_EQ(port0_->Cfg.VhtEnabled, 1);
        // A chip of two streams (the firmware's capability report): two transmit and two receive paths.
        ChipStreams(2);
        ASSERT_EQ(adapter_->Cap.HwAntennaPath, 0x22);
        ASSERT_EQ(adapter_->AntennaPath, 0x22);
        // The channel the rows' settings are made for: a join's (the join request for an access point on
        // channel 36, then the set-up of its channel grant, which the access point does not answer).
        ASSERT_EQ(MlmeQueueInit(&adapter_->Mlme.Queue), STATUS_SUCCESS);
        const UCHAR ap[6] = {0x02, 0x36, 0x36, 0x36, 0x36, 0x01};
        qzl_test::JoinRequest(adapter_.get(), port0_, ap, "home", 36, BAND_5G);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, 36);
        ASSERT_EQ(port0_->Channel.CentreChannel, 36);
        RunCallbacks();
        ClearSent();
    }

    // The firmware's PHY capability report: `streams` spatial streams (the chip's and the adapter's
    // path words), LDPC in both directions or none.
    void ChipStreams(UCHAR streams, UCHAR ldpc = 0)
    {
        UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
        phy[CHIP_CAP_PHY_STREAMS] = streams;
        phy[CHIP_CAP_PHY_TX_LDPC] = ldpc;
        phy[CHIP_CAP_PHY_RX_LDPC] = ldpc;
        nicCfgChipCapPhyCap(adapter_.get(), phy);
    }

    // The driver's configuration read of these values (port 0's defaults among them).
    void Configure(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry(values));
    }

    static PHY_SETTINGS_REQUEST Request(ULONG mode, UCHAR mcs, UCHAR bandwidth = 0, UCHAR htMode = 1, UCHAR ext = 1,
                                        UCHAR stbc = 0, UCHAR sgi = 0)
    {
        PHY_SETTINGS_REQUEST r = {};
        r.PhyMode = mode;
        r.Mcs = mcs;
        r.Bandwidth = bandwidth;
        r.HtMode = htMode;
        r.ExtChannel = ext;
        r.Stbc = stbc;
        r.ShortGi = sgi;
        return r;
    }

    void Apply(const PHY_SETTINGS_REQUEST& r) { MlmeInfoSetHtVht(adapter_.get(), port0_, &r); }

    Mcs3 McsSet() const { return {port0_->Rate.McsSet[0], port0_->Rate.McsSet[1], port0_->Rate.McsSet[2]}; }
    USHORT CapInfo() const { return static_cast<USHORT>(port0_->Rate.HtCapBody[0] | (port0_->Rate.HtCapBody[1] << 8)); }
    bool ExtCapBit(unsigned bit) const { return ((port0_->Rlm.ExtCapabilities[bit / 8] >> (bit % 8)) & 1) != 0; }
};

TEST_F(HtVht, TheMcsSetFollowsTheStreamsAndTheFixedMcs)
{
    const struct {
        USHORT chipPaths;
        USHORT ownPaths;
        ULONG mode;
        UCHAR mcs;
        Mcs3 set;
        Mcs3 rxMask;  // the element's receive MCS bitmask, bytes 0-2
    } rows[] = {
        {0x11, 0x11, 9, 7, {0x80, 0, 0}, {0xFF, 0, 0}},
        {0x11, 0x11, 9, 8, {0xFF, 0, 0}, {0xFF, 0, 0}},
        {0x11, 0x11, 9, 32, {0, 0, 0}, {0xFF, 0, 0}},
        {0x22, 0x11, 9, 15, {0, 0x80, 0}, {0xFF, 0xFF, 0}},
        {0x22, 0x11, 9, 16, {0xFF, 0xFF, 0}, {0xFF, 0xFF, 0}},
        {0x22, 0x11, 11, 9, {0, 0x02, 0}, {0xFF, 0xFF, 0}},    // VHT: MCS 9 alone
        {0x22, 0x11, 11, 0x29, {0xFF, 0xFF, 0}, {0xFF, 0xFF, 0}},
        {0x33, 0x11, 9, 23, {0, 0, 0x80}, {0xFF, 0xFF, 0xFF}},
        {0x33, 0x11, 9, 33, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {0x33, 0x11, 9, 32, {0, 0, 0}, {0xFF, 0xFF, 0xFF}},
        // The chip's word names no count from 1 to 3: the adapter's word, and 1 when it names neither 2 nor 3.
        {0x00, 0x33, 9, 40, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {0x44, 0x11, 9, 40, {0xFF, 0, 0}, {0xFF, 0, 0}},
        {0x00, 0x04, 9, 40, {0xFF, 0, 0}, {0xFF, 0, 0}},
    };
    SetUpHt();
    for (const auto& row : rows) {
        // The chip's streams as the firmware reports them, then the adapter's paths as the path setter
        // takes them (at most two each way). A path word the setter cannot give (three, or four receive
        // paths and no transmit path, beside another chip word) is written as the row names it.
        ChipStreams(row.chipPaths & 0x0F);
        ASSERT_EQ(adapter_->Cap.HwAntennaPath & 0xFF, row.chipPaths);
        const UCHAR rx = row.ownPaths & 0x0F;
        const UCHAR tx = static_cast<UCHAR>((row.ownPaths >> 4) & 0x0F);
        if (rx <= 2 && tx <= 2) {
            KOVAsetAntennaPath(adapter_.get(), rx, tx);
        } else if (row.ownPaths != row.chipPaths) {
            adapter_->AntennaPath = row.ownPaths;  // no writer gives this word (see above)
        }
        ASSERT_EQ(adapter_->AntennaPath & 0xFF, row.ownPaths);
        port0_->Rate.Mcs32 = 0;  // a marker: the request sets it again
        Apply(Request(row.mode, row.mcs));
        EXPECT_EQ(McsSet(), row.set) << "paths " << std::hex << row.chipPaths << " mcs " << int(row.mcs);
        EXPECT_EQ(port0_->Rate.Mcs32, 1) << "MCS 32 is always there";
        const UCHAR* mask = port0_->Rate.HtCapBody + 3;
        EXPECT_EQ((Mcs3{mask[0], mask[1], mask[2]}), row.rxMask) << "paths " << std::hex << row.chipPaths;
    }
}

TEST_F(HtVht, TheBandwidthDecidesTheCentreChannelAndTheOperationBody)
{
    const struct {
        UCHAR primary;
        ULONG mode;
        UCHAR bandwidth;
        UCHAR ext;
        UCHAR portBandwidth;  // 9: unchanged
        UCHAR centre;
        UCHAR vhtWidth;       // 9: unchanged
        UCHAR opInfo;         // HT Operation byte 1
        bool capWidth;
    } rows[] = {
        {14, 11, 1, 3, 1, 13, 9, 0x07, true},    // channel 14 below: 13
        {6, 11, 1, 3, 1, 4, 9, 0x07, true},
        {6, 11, 1, 1, 1, 8, 9, 0x05, true},
        {6, 9, 1, 1, 1, 6, 9, 0x05, true},       // HT mode: the centre stays
        {44, 11, 1, 1, 1, 46, 9, 0x05, true},
        {36, 11, 2, 1, 2, 42, 1, 0x05, true},
        {149, 12, 2, 1, 2, 155, 1, 0x05, true},
        {36, 11, 3, 1, 3, 50, 2, 0x05, true},
        {36, 11, 0, 1, 9, 36, 0, 0x00, false},   // 20 MHz: the station keeps its bandwidth code
    };
    SetUpHt();
    const UCHAR ap[6] = {0x02, 0x36, 0x36, 0x36, 0x36, 0x02};
    for (const auto& row : rows) {
        // The row's channel: the join request for an access point on it and the set-up of its grant.
        qzl_test::JoinRequest(adapter_.get(), port0_, ap, "home", row.primary, row.primary <= 14 ? BAND_24G : BAND_5G);
        (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, row.primary);
        ASSERT_EQ(port0_->Channel.CentreChannel, row.primary);
        RunCallbacks();
        ClearSent();
        port0_->Channel.Bandwidth = 9;  // a marker: 9 where the request leaves the width alone
        port0_->Rate.VhtChannelWidth = 9;  // a marker likewise
        Apply(Request(row.mode, 0, row.bandwidth, 1, row.ext));
        const std::string at = "channel " + std::to_string(row.primary) + " bw " + std::to_string(row.bandwidth);
        EXPECT_EQ(port0_->Channel.Bandwidth, row.portBandwidth) << at;
        EXPECT_EQ(port0_->Channel.CentreChannel, row.centre) << at;
        EXPECT_EQ(port0_->Rate.VhtChannelWidth, row.vhtWidth) << at;
        EXPECT_EQ(port0_->Rate.HtOpBody[0], row.primary) << at;
        EXPECT_EQ(port0_->Rate.HtOpBody[1], row.opInfo) << at;
        EXPECT_EQ((CapInfo() & 0x2) != 0, row.capWidth) << at;
        EXPECT_EQ((port0_->Rate.HtSetting & 0x1) != 0, row.capWidth) << at;
    }
    // An access point's port ("OpMode" 1: operation mode 4) at 20 MHz takes bandwidth code 0 (it ran
    // at 80 MHz). Its first request loads its EDCA parameters.
    Configure({{"OpMode", 1}});
    ASSERT_EQ(port0_->OpMode, 4u);
    Apply(Request(11, 0, 2, 1, 1));
    ASSERT_EQ(port0_->Mlme.Edca.Valid, 1);
    ASSERT_EQ(port0_->Channel.Bandwidth, 2);
    Apply(Request(11, 0, 0));
    EXPECT_EQ(port0_->Channel.Bandwidth, 0);
}

TEST_F(HtVht, TheCapabilityBodyCarriesTheConfiguredFeatures)
{
    SetUpHt();
    // The installation's "RDG" 1 and no fixed group-owner channel ("WfdGOOperatingChannel" 0: the
    // band is chosen automatically, so the port's extended channel switching is on) first: the
    // driver's read also sets the port's defaults, which the test then changes.
    // "BACapability": density 5, bits 23, 24 and 27; LDPC allowed ("DisableTxRxLdpc" 0).
    const uint32_t ba = (5u << 19) | (1u << 23) | (1u << 24) | (1u << 27);
    ASSERT_NO_FATAL_FAILURE(
        ReadRegistry({{"RDG", 1}, {"WfdGOOperatingChannel", 0}, {"BACapability", ba}, {"DisableTxRxLdpc", 0}}));
    ASSERT_EQ(port0_->Cfg.P2pMcc.P2pEcsaEnable, 1);
    ASSERT_EQ(port0_->Cfg.BaCapability, ba);
    ASSERT_EQ(port0_->Cfg.DisableTxRxLdpc, 0);
    // The chip reports LDPC in both directions; the OS gave a Hotspot 2.0 indication element.
    ChipStreams(2, 1);
    const UCHAR hs20[7] = {221, 5, 0x50, 0x6F, 0x9A, 0x10, 0x10};
    WdiSetHS20IE(port0_, hs20, sizeof(hs20));
    ASSERT_EQ(port0_->ConnectConfig.Hs20IePresent, 1);
    port0_->Rate.HtSetting = 0;  // cleared to see what this request builds
    Apply(Request(11, 0, 0, 3, 1, 1, 1));
    // LDPC, SM power save 1, greenfield, short GI 20 and 40, TX STBC, one RX STBC stream, A-MSDU 7935.
    EXPECT_EQ(CapInfo(), 0x09F5);
    EXPECT_EQ(port0_->Rate.HtCapBody[2], 0x17) << "length exponent 3, start spacing 5";
    EXPECT_EQ(port0_->Rate.AmpduParams, 0x17);
    // HT Extended Capabilities: MCS feedback 2, +HTC, RD responder.
    EXPECT_EQ(port0_->Rate.HtCapBody[19], 0x00);
    EXPECT_EQ(port0_->Rate.HtCapBody[20], 0x0E);
    EXPECT_EQ(port0_->Rate.HtSetting, 0x69F4) << "the flags word: LDPC in both directions, no 40 MHz";
    EXPECT_TRUE(ExtCapBit(0));
    EXPECT_FALSE(ExtCapBit(2));
    EXPECT_TRUE(ExtCapBit(31));
    EXPECT_TRUE(ExtCapBit(62));
    EXPECT_EQ(port0_->Rate.HtEnable, 1);
    EXPECT_EQ(port0_->Rate.VhtEnable, 1);

    // Everything off, on an adapter that starts afresh (no step clears the Hotspot 2.0 element's flag
    // once the OS gave one): the registry turns LDPC off, no STBC, no short GI, HT mode 2, no RD; the
    // port configured for HT only (VHT off); the OS makes it a Wi-Fi Direct client (operation mode 1).
    TearDown();
    SetUp();
    SetUpHt();
    // ("BACapability" 2, the least the configuration takes: no density, none of bits 19 to 27.)
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"RDG", 0}, {"BACapability", 2}, {"DisableTxRxLdpc", 3}, {"CurrPhyMode", 3}}));
    ASSERT_EQ(InitHtVhtHeEhtCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
    ASSERT_EQ(port0_->Cfg.VhtEnabled, 0);
    ASSERT_EQ(port0_->Cfg.DisableTxRxLdpc, 3);
    ASSERT_EQ(port0_->Cfg.BaCapability, 2u);
    ChipStreams(2, 1);
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_.get(), port0_, NdisWdiGetOpModeValue(adapter_.get(), 32)),
              STATUS_SUCCESS);
    ASSERT_EQ(port0_->OpMode, 1u);
    Apply(Request(9, 0, 0, 2, 1, 1, 0));
    // TX and RX STBC (one stream): no step of the driver sets the compatibility flag that keeps RX STBC out.
    EXPECT_EQ(CapInfo(), 0x0180);
    EXPECT_EQ(port0_->Rate.HtCapBody[2], 0x03);
    EXPECT_EQ(port0_->Rate.HtCapBody[20], 0x06);
    EXPECT_EQ(port0_->Rate.HtSetting, 0x0180);
    EXPECT_FALSE(ExtCapBit(0));
    EXPECT_TRUE(ExtCapBit(2)) << "extended channel switching outside station mode";
    EXPECT_FALSE(ExtCapBit(31));
    EXPECT_FALSE(ExtCapBit(62));
    EXPECT_EQ(port0_->Rate.VhtEnable, 0);
    // One transmit path: no TX STBC; RX STBC with the receive path.
    KOVAsetAntennaPath(adapter_.get(), 2, 1);
    ASSERT_EQ(adapter_->AntennaPath, 0x12);
    Apply(Request(9, 0, 0, 2, 1, 1, 0));
    EXPECT_EQ(CapInfo() & 0x0380, 0x0100);
}

// The private "STBCRx" setting (bit 5 of the working STBC word) keeps receive STBC out of the element
// only while one receive path is in use.
TEST_F(HtVht, TheStbcRxSettingTurnsReceiveStbcOffOnOneReceivePath)
{
    const struct {
        ULONG stbcWord;
        USHORT paths;  // receive count in the low nibble, transmit count in the next
        USHORT rxStbc; // bits 8-9 of the capability information
    } rows[] = {
        {0x00, 0x21, 0x0100},
        {0x20, 0x21, 0x0000},
        {0x20, 0x22, 0x0100},
        {0xDF, 0x21, 0x0100},  // every other bit of the word leaves it
    };
    SetUpHt();
    // The control tool's settings need the second port the OS creates (the Wi-Fi Direct device port).
    ASSERT_NE(CreatePort(1, 8), nullptr);
    ASSERT_EQ(adapter_->WorkingCfg.StbcWord, 0u) << "as the configuration leaves it";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stbcWord);
        SCOPED_TRACE(row.paths);
        if (row.stbcWord == 0x20) {
            // The control tool's "STBCRx" 0, which sets the word's receive-off bit.
            UCHAR record[56] = {};
            std::memcpy(record + 4, "STBCRx", 6);
            ULONG written = 0, needed = 0;
            ASSERT_EQ(FuncSetReg(adapter_.get(), nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
        } else if (row.stbcWord != 0) {
            // Written: no setting gives the word's other bits; the row shows they leave receive STBC alone.
            adapter_->WorkingCfg.StbcWord = row.stbcWord;  // no setting gives these bits (see above)
        }
        ASSERT_EQ(adapter_->WorkingCfg.StbcWord, row.stbcWord);
        KOVAsetAntennaPath(adapter_.get(), row.paths & 0x0F, static_cast<UCHAR>(row.paths >> 4));
        ASSERT_EQ(adapter_->AntennaPath, row.paths);
        Apply(Request(9, 0, 0, 2, 1, 1, 0));
        EXPECT_EQ(CapInfo() & 0x0300, row.rxStbc);
        EXPECT_EQ(port0_->Rate.HtSetting & 0x0300, row.rxStbc);
        EXPECT_EQ(CapInfo() & 0x0080, 0x0080) << "transmit STBC is not the setting's";
    }
}

TEST_F(HtVht, TheRequestIsWrittenBackIntoTheTransmitWords)
{
    SetUpHt();
    ASSERT_EQ(adapter_->HalInfo.PhyCfgLayout, PHY_CFG_LAYOUT_2);  // as the chip's registration gave it
    // The installation's "TransmitSetting", which the configuration read gives the port.
    ASSERT_NO_FATAL_FAILURE(Configure({{"TransmitSetting", 0xAB03000Fu}}));
    ASSERT_EQ(port0_->Cfg.TransmitSetting, 0xAB03000Fu);
    // A Wi-Fi Direct device port runs at 20 MHz whatever was asked; the word keeps the request's width.
    // (Written: port 0 is the station whose link the test needs; the OS's operation-mode change to a
    // device port would make it no station.)
    port0_->OpModeCode = 8;  // the device port's code on the station port (see above)
    ASSERT_NO_FATAL_FAILURE(Link());  // linked: the centre stays
    ClearSent();
    Apply(Request(9, 7, 2, 1, 3, 0, 1));
    EXPECT_EQ(port0_->Cfg.TransmitSetting,
              0xAB03000Fu | (7u << 4) | (2u << 11) | (1u << 14) | (1u << 18) | (3u << 21));
    PHY_CFG cfg = port0_->Cfg.PhyCfg;
    EXPECT_EQ(READ_PHY_CFG_MCS(adapter_.get(), &cfg), 7u);
    EXPECT_EQ(READ_PHY_CFG_BW(adapter_.get(), &cfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(adapter_.get(), &cfg), 1u);
    EXPECT_EQ(READ_PHY_CFG_STBC(adapter_.get(), &cfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_MODE(adapter_.get(), &cfg), 3u) << "HT mode 1 is PHY mode 3";
    // The access point's entry of the station takes the same word.
    PHY_CFG entry = peer_->PhyCfgData;
    EXPECT_EQ(READ_PHY_CFG_MCS(adapter_.get(), &entry), 7u);
    EXPECT_EQ(READ_PHY_CFG_MODE(adapter_.get(), &entry), 3u);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(adapter_.get(), &entry), 1u);
    // HT modes 0 to 4 map to 2, 3, 0, 1, 4.
    const UCHAR modes[5] = {2, 3, 0, 1, 4};
    for (UCHAR htMode = 0; htMode < 5; ++htMode) {
        Apply(Request(9, 7, 0, htMode));
        cfg = port0_->Cfg.PhyCfg;
        EXPECT_EQ(READ_PHY_CFG_MODE(adapter_.get(), &cfg), modes[htMode]) << int(htMode);
    }
}

TEST_F(HtVht, AnAdHocStationWithoutFortyMegahertzDropsWidthShortGiAndGreenfield)
{
    for (bool linkSpeedRule : {true, false}) {
        SetUpHt();
        // An ad hoc network ("NetworkType" 2) whose 40 MHz the configuration forbids: "LinkSpeedStatus"
        // 1, or "AdhocN40MHzAllowed" 0.
        Configure({{"NetworkType", 2}, {"LinkSpeedStatus", linkSpeedRule ? 1u : 0u},
                   {"AdhocN40MHzAllowed", linkSpeedRule ? 1u : 0u}});
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 2u);
        port0_->Channel.Bandwidth = 9;  // a marker the refused width leaves
        Apply(Request(11, 0, 2, 3, 1, 0, 1));
        EXPECT_EQ(CapInfo() & 0x0072, 0) << "no 40 MHz, greenfield or short GI";
        EXPECT_EQ(port0_->Rate.HtOpBody[1], 0);
        EXPECT_EQ(port0_->Channel.Bandwidth, 9);
        // Allowed: the request stands.
        Configure({{"NetworkType", 2}, {"LinkSpeedStatus", 0}, {"AdhocN40MHzAllowed", 1}});
        Apply(Request(11, 0, 2, 3, 1, 0, 1));
        EXPECT_EQ(CapInfo() & 0x0072, 0x0072);
        EXPECT_EQ(port0_->Channel.Bandwidth, 2);
        TearDown();
        SetUp();
    }
}

TEST_F(HtVht, AnAccessPointLoadsItsOwnEdcaParametersOnce)
{
    SetUpHt();
    // "OpMode" 1: port 0 runs as an access point (operation mode 4).
    Configure({{"OpMode", 1}});
    ASSERT_EQ(port0_->OpMode, 4u);
    Apply(Request(11, 0, 0));
    EXPECT_EQ(port0_->Cfg.WmmCapable, 1);
    const EDCA_PARM& e = port0_->Mlme.Edca;
    EXPECT_EQ(e.Valid, 1);
    EXPECT_EQ((std::array<UCHAR, 4>{e.Aifsn[0], e.Aifsn[1], e.Aifsn[2], e.Aifsn[3]}), (std::array<UCHAR, 4>{3, 7, 1, 1}));
    EXPECT_EQ((std::array<UCHAR, 4>{e.CwMin[0], e.CwMin[1], e.CwMin[2], e.CwMin[3]}), (std::array<UCHAR, 4>{4, 4, 3, 2}));
    EXPECT_EQ((std::array<UCHAR, 4>{e.CwMax[0], e.CwMax[1], e.CwMax[2], e.CwMax[3]}), (std::array<UCHAR, 4>{6, 10, 4, 3}));
    EXPECT_EQ((std::array<USHORT, 4>{e.TxopLimit[0], e.TxopLimit[1], e.TxopLimit[2], e.TxopLimit[3]}),
              (std::array<USHORT, 4>{0, 0, 94, 47}));
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(LegacyPayloads(0x1D).size(), 1u) << "the parameters went to the firmware";
    ClearSent();
    // A valid set stays as it is.
    Apply(Request(11, 0, 0));
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(LegacyPayloads(0x1D).empty());
    // A station (an adapter that starts afresh, "OpMode" 0 again) loads nothing.
    TearDown();
    SetUp();
    kshim::host::RegistrySetDword("@device", "OpMode", 0);
    SetUpHt();
    ASSERT_EQ(port0_->OpMode, 0u);
    ASSERT_EQ(port0_->Mlme.Edca.Valid, 0);
    Apply(Request(11, 0, 0));
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(LegacyPayloads(0x1D).empty());
}

}  // namespace
}  // namespace jointest
