// The group owner's PHY defaults: HT and EDCA settings, the width and centre it takes by path, the
// 20 MHz fallback with its save record, the rate flag, its own EDCA parameters to the firmware and the
// stream change of dual-band concurrency.
#include <cstring>

#include "Common/mlme/mlmeinfo.h"
#include "Common/qzevent_capability.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "go_fixture.h"
#include "platform/wdi/ndiswdi.h"

namespace {

using gotest::GoTest;

class GoPhy : public GoTest {
protected:
    // The group owner's channel by the control tool's "WfdGOOperatingChannel" (it reaches ports 0 and
    // 1: the group owner is port 1), and the bandwidth setting the start takes from the port's
    // "P2P_GO_Band" copy just before it runs the PHY defaults.
    void OnChannel(UCHAR channel, ULONG bandwidth)
    {
        UCHAR record[56] = {channel};
        std::memcpy(record + 4, "WfdGOOperatingChannel", 21);
        ULONG written = 0, needed = 0;
        ASSERT_EQ(FuncSetReg(A(), nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
        ASSERT_EQ(go_->P2pOpChannel, channel);
        go_->Go.P2pGoBandwidth = bandwidth;  // the start's step (P2pMsStartGo), which runs these defaults itself
    }
    // The firmware's PHY capability report of the chip's spatial streams (the antenna setting follows).
    void ChipStreams(UCHAR streams)
    {
        UCHAR phy[CHIP_CAP_PHY_LENGTH] = {};
        phy[CHIP_CAP_PHY_STREAMS] = streams;
        nicCfgChipCapPhyCap(A(), phy);
        ASSERT_EQ(A()->AntennaPath & 0xFF, (streams << 4) | streams);
    }
    // The OS's stop of the group gives back what the 20 MHz fallback saved.
    void StopRestores()
    {
        if (go_->Go.HtSave.Saved) {
            P2pDefaultGOHtBackupRestore(go_, 1);
        }
        ASSERT_EQ(go_->Go.HtSave.Saved, 0);
    }
    USHORT CapInfo() const { return static_cast<USHORT>(go_->P2pHtCapability[0] | (go_->P2pHtCapability[1] << 8)); }
};

TEST_F(GoPhy, HtDefaultsAndTheAdvertisedEdcaSet)
{
    OnChannel(6, 0);
    // What the defaults clear and raise, as no writer leaves them: tested as written.
    go_->P2pHtCapability[0] = 0x02;
    go_->P2pHtCapability[1] = 0x02;  // bits 1 and 9 go
    go_->P2pHtCapability[2] = 3 << 2;  // start spacing 3 becomes 5
    go_->Cfg.Ht.AmpduParameters[0] = 0x03;  // the configuration read gives it to port 0 only
    P2pSetDefaultGOHt(A(), go_, 0);
    EXPECT_EQ(CapInfo() & ~0x0002u, 0x01ECu);  // bit 1 only by the 40 MHz rules
    EXPECT_EQ(go_->P2pHtCapability[2], 0x03 | (5 << 2));
    EXPECT_EQ(go_->P2pHtCapability[3], 0xFF);
    EXPECT_EQ(go_->P2pHtCapability[19] | (go_->P2pHtCapability[20] << 8), 0x0C00);
    EXPECT_EQ(go_->P2pHtOperation[0], 6);
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwMin[4] = {4, 4, 3, 2}, cwMax[4] = {10, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    EXPECT_EQ(go_->Go.EdcaValid, 1);
    for (int ac = 0; ac < 4; ++ac) {
        EXPECT_EQ(go_->Ap.Edca[ac].Aifsn, aifsn[ac]) << ac;
        EXPECT_EQ(go_->Ap.Edca[ac].EcwMin, cwMin[ac]) << ac;
        EXPECT_EQ(go_->Ap.Edca[ac].EcwMax, cwMax[ac]) << ac;
        EXPECT_EQ(go_->Ap.Edca[ac].TxopLimit, txop[ac]) << ac;
    }
}

// Path E (no station, no policy): width and centre by channel and bandwidth setting.
TEST_F(GoPhy, WidthFromTheSettings)
{
    struct Case {
        UCHAR channel;
        ULONG bandwidth;
        UCHAR width, centre, vhtOn, saved;
    };
    const Case cases[] = {
        {149, 2, 2, 155, 1, 0},  // 80 MHz, centre 155
        {36, 1, 1, 38, 0, 0},    // 40 MHz above
        {165, 1, 0, 165, 0, 1},  // no pair: 20 MHz, settings saved first
        {6, 0, 0, 6, 0, 1},      // 2.4 GHz ends at 20 MHz
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        StopRestores();
        OnChannel(c.channel, c.bandwidth);
        P2pSetDefaultGOHt(A(), go_, 0);
        EXPECT_EQ(go_->Channel.Bandwidth, c.width) << "case " << i;
        EXPECT_EQ(go_->Channel.CentreChannel, c.centre) << "case " << i;
        EXPECT_EQ(go_->Channel.PrimaryChannel, c.channel) << "case " << i;
        EXPECT_EQ(go_->P2pGoCentreChannel, c.centre) << "case " << i;
        EXPECT_EQ(go_->P2pGoVhtOn, c.vhtOn) << "case " << i;
        EXPECT_EQ(go_->Go.HtSave.Saved, c.saved) << "case " << i;
        if (c.saved) {
            EXPECT_EQ(go_->P2pGoWidthSetting, 1) << "case " << i;
            EXPECT_EQ(go_->P2pHtCapability[0] & 0x02, 0) << "case " << i;
            EXPECT_EQ(go_->P2pHtOperation[1] & 0x07, 0) << "case " << i;
        }
    }
}

// A port the OS made the Wi-Fi Direct device while "CertReg" bit 0 was set is in certification mode: a
// group owner on it stays at 20 MHz where the settings give 80 MHz, with the settings saved first.
TEST_F(GoPhy, CertificationModeStaysAt20Mhz)
{
    // The OS creates the device port again after the configuration read; its channel is the
    // configured "WfdGOOperatingChannel".
    ReadRegistry({{"CertReg", 0x1}, {"WfdGOOperatingChannel", 149}});
    ASSERT_EQ(A()->RegistryBlock.CertReg, 0x1u);
    device_ = Port(2, WFD_DEVICE);
    ASSERT_EQ(device_->P2pCertLevel, 32);
    ASSERT_EQ(device_->P2pOpChannel, 149);
    ASSERT_EQ(device_->Go.HtSave.Saved, 0);
    device_->Go.P2pGoBandwidth = 2;  // the start's step (P2pMsStartGo), which runs these defaults itself
    P2pSetDefaultGOHt(A(), device_, 0);
    EXPECT_EQ(device_->Channel.Bandwidth, 0);
    EXPECT_EQ(device_->Channel.CentreChannel, 149);
    EXPECT_EQ(device_->P2pGoVhtOn, 1);
    EXPECT_EQ(device_->Go.HtSave.Saved, 1);
    EXPECT_EQ(device_->P2pGoWidthSetting, 1);
    EXPECT_EQ(device_->P2pHtCapability[0] & 0x02, 0);
    EXPECT_EQ(device_->P2pHtOperation[1] & 0x07, 0);
}

// On channel 6 the 40 MHz values computed before the fallback are what the save record keeps.
TEST_F(GoPhy, TheSaveRecordKeepsThe40MhzValuesAndTheRestorePutsThemBack)
{
    OnChannel(6, 0);
    go_->P2pHtOperation[1] = 0xA8;  // no writer sets bits 3-7: that they survive a restore is tested as written
    P2pSetDefaultGOHt(A(), go_, 0);
    const P2P_GO_HT_SAVE& s = go_->Go.HtSave;
    EXPECT_EQ(s.Saved, 1);
    EXPECT_EQ(s.WidthSetting, 2);
    EXPECT_EQ(s.Cap40, 0x02);
    EXPECT_EQ(s.OpWidthBit, 0x04);
    EXPECT_EQ(s.SecondaryOffset, 1);
    EXPECT_EQ(s.Centre, 8);
    P2pDefaultGOHtBackupRestore(go_, 1);
    EXPECT_EQ(s.Saved, 0);
    EXPECT_EQ(go_->P2pGoWidthSetting, 2);
    EXPECT_EQ(go_->P2pHtOperation[1], 0xA8 | 0x05);
    EXPECT_EQ(go_->Channel.CentreChannel, 8);
}

TEST_F(GoPhy, TheStreamCountFillsTheMcsSet)
{
    const struct {
        USHORT antenna;
        UCHAR mcs1, mcs2;
    } cases[] = {{0x11, 0x00, 0x00}, {0x22, 0xFF, 0x00}, {0x33, 0xFF, 0xFF}};
    // The rows go up in streams: the MCS bytes of a row are those of a port with fewer streams before.
    for (const auto& c : cases) {
        ChipStreams(static_cast<UCHAR>(c.antenna & 0x0F));
        OnChannel(6, 0);
        P2pSetDefaultGOHt(A(), go_, 0);
        EXPECT_EQ(go_->P2pHtCapability[3], 0xFF) << c.antenna;
        EXPECT_EQ(go_->P2pHtCapability[4], c.mcs1) << c.antenna;
        EXPECT_EQ(go_->P2pHtCapability[5], c.mcs2) << c.antenna;
    }
}

// Path A: the station is connected on a channel the group owner may share. The OS starts the group
// beside the station's link, which the start records in the group owner before its PHY defaults.
TEST_F(GoPhy, TheGroupOwnerSharesTheStationsChannel)
{
    StationLinksUp(station_, 6);
    StartGroupOwner(go_, "DIRECT-qz", 11);
    EXPECT_EQ(Block()->GoDecision.Channel, 6) << "the PHY defaults' decision already on the station's channel";
    EXPECT_EQ(go_->P2pGroupChannel, 6);
    EXPECT_EQ(go_->P2pOpChannel, 6);
    EXPECT_EQ(go_->Channel.PrimaryChannel, 6);
    EXPECT_EQ(go_->Go.P2pGoBandwidth, 0u);
    // A radar channel of the station is not shared: the group owner keeps its own channel.
    P2pMsStopGo(A(), go_);
    StationLinksDown(station_);
    StationLinksUp(station_, 100);
    StartGroupOwner(go_, "DIRECT-qz", 149);
    EXPECT_EQ(go_->P2pOpChannel, 149);
    EXPECT_EQ(go_->Channel.PrimaryChannel, 149);
}

// The control tool's preferred channel with a PHY class (no station link): the class gives the PHY mode
// the group owner runs (applied by the control thread) and the bandwidth its width starts from; the
// width and centre are those the start decides (width codes 0 20, 1 40, 2 80 MHz).
TEST_F(GoPhy, ThePreferredChannelsClassGivesThePhyModeAndTheWidth)
{
    struct Row {
        UCHAR band;  // 1 2.4 GHz, 2 5 GHz
        UCHAR channel;
        UCHAR phyClass;
        UCHAR mode;
        UCHAR width;
        UCHAR centre;
    };
    const Row rows[] = {
        {2, 149, 0, 2, 0, 149},  {2, 149, 1, 8, 0, 149}, {2, 149, 2, 8, 1, 151}, {2, 149, 3, 11, 0, 149},
        {2, 149, 4, 11, 1, 151}, {2, 149, 5, 11, 2, 155}, {1, 6, 0, 1, 0, 6},     {1, 6, 1, 0, 0, 6},
        {1, 6, 2, 7, 0, 6},      {1, 6, 3, 7, 0, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.channel) + " class " + std::to_string(r.phyClass));
        UCHAR record[766] = {1, r.band, r.phyClass, r.channel};
        ULONG written = 0, needed = 0;
        ASSERT_EQ(FuncSetGoPreferredCHPhymode(A(), nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
        StartGroupOwner(go_, "DIRECT-qz", r.channel);
        EXPECT_EQ(go_->Channel.PrimaryChannel, r.channel);
        EXPECT_EQ(go_->Channel.Bandwidth, r.width);
        EXPECT_EQ(go_->Channel.CentreChannel, r.centre);
        RunControlCommands();
        EXPECT_EQ(ReadOnce(go_->WirelessMode), r.mode);
        P2pMsStopGo(A(), go_);
    }
}

// The rate flag counts the b/g rates of the port's supported rate set, which its PHY mode loads: every
// mode gives at least four (a set with one b/g rate or none is not one a PHY mode loads).
TEST_F(GoPhy, TheRateFlagCountsTheBgRates)
{
    const struct {
        UCHAR phyMode;
        bool set;
    } cases[] = {{1, true} /* 1, 2, 5.5, 11 */, {2, true} /* the eight OFDM rates */, {9, true} /* eight b/g */};
    ASSERT_EQ(go_->ConnectionFlags & 0x40, 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phyMode));
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), go_, c.phyMode, TRUE), STATUS_SUCCESS);
        P2pSetGoRateFlag(A(), go_);
        EXPECT_EQ((go_->ConnectionFlags & 0x40) != 0, c.set);
    }
}

// The group owner's own EDCA parameters as the firmware took them (second generation, command 0x1D:
// per access category u16 CWmin, CWmax, TXOP, AIFSN).
TEST_F(GoPhy, TheOwnEdcaParametersGoToTheFirmware)
{
    TakeFirmwareCommands();
    ASSERT_EQ(P2pEdcaParmDefault(A(), go_), STATUS_SUCCESS);
    std::vector<uint8_t> edca;
    for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
        if (c.cmdId == 0x1D) {
            edca = c.payload;
        }
    }
    ASSERT_GE(edca.size(), 40u);
    const USHORT aifsn[4] = {3, 7, 1, 1}, cwMin[4] = {4, 4, 3, 2}, cwMax[4] = {6, 10, 4, 3}, txop[4] = {0, 0, 94, 47};
    auto u16 = [&](size_t at) { return static_cast<USHORT>(edca[at] | (edca[at + 1] << 8)); };
    // The second generation takes the windows as 2^n - 1.
    for (int ac = 0; ac < 4; ++ac) {
        const size_t at = 10 * ac;
        EXPECT_EQ(u16(at), (1u << cwMin[ac]) - 1) << ac;
        EXPECT_EQ(u16(at + 2), (1u << cwMax[ac]) - 1) << ac;
        EXPECT_EQ(u16(at + 4), txop[ac]) << ac;
        EXPECT_EQ(u16(at + 6), aifsn[ac]) << ac;
    }
}

// A stream setting of 0x11 marks the second stream unsupported everywhere; 0x22 gives MCS 8-15, VHT
// MCS 0-9 with 866 Mb/s and HE MCS 0-11 on it.
TEST_F(GoPhy, TheDualBandStreamChangeRewritesTheCapabilities)
{
    const struct {
        USHORT streams;
        UCHAR mcs8;
        USHORT vhtBits, heBits, highest;
    } cases[] = {{0x11, 0x00, 0x000C, 0x000E, 0x0000}, {0x22, 0xFF, 0x0008, 0x000A, 0x0362}};
    for (const auto& c : cases) {
        ChipStreams(static_cast<UCHAR>(c.streams & 0x0F));
        // Values the change rewrites or keeps, as no writer leaves them: tested as written.
        go_->P2pHtCapability[4] = 0x5A;
        go_->Rlm.Vht.OwnCap = VHT_CAP_IE{};
        go_->Rlm.Vht.OwnCap.RxHighestRate = 0xE000;
        go_->Rlm.He.RxMcs80 = 0xFFF0;
        P2pGOHandleDBDCSwitch(A(), go_, 1);
        EXPECT_EQ(go_->P2pHtCapability[4], c.mcs8) << c.streams;
        EXPECT_EQ(go_->Rlm.Vht.OwnCap.RxMcsMap & 0x000F, c.vhtBits) << c.streams;
        EXPECT_EQ(go_->Rlm.Vht.OwnCap.TxMcsMap & 0x000F, c.vhtBits) << c.streams;
        EXPECT_EQ(go_->Rlm.Vht.OwnCap.RxHighestRate & 0x1FFF, c.highest) << c.streams;
        EXPECT_EQ(go_->Rlm.Vht.OwnCap.RxHighestRate & 0xE000, 0xE000) << c.streams;
        EXPECT_EQ(go_->Rlm.He.RxMcs80 & 0x000F, c.heBits) << c.streams;
    }
}

// Unless told to skip it, the stream change goes to the firmware at once: the group owner's beacon
// template is rebuilt (command 0x18, kind 1, its BSS).
TEST_F(GoPhy, TheStreamChangeRebuildsTheBeaconUnlessToldToSkip)
{
    StartGroupOwner(go_, "DIRECT-qz", 6);
    // The channel grant's callback completes the start on the control thread.
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(RunControlCommands(), 1u);
    ASSERT_TRUE(qzl_test::Settle());
    for (UCHAR skip : {1, 0}) {
        ForgetFirmwareCommands();
        P2pGOHandleDBDCSwitch(A(), go_, skip);
        ASSERT_TRUE(qzl_test::Settle());
        bool beacon = false;
        for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
            beacon = beacon || (c.cmdId == 0x18 && c.payload.size() >= 2 && c.payload[0] == 1 && c.payload[1] == go_->BssIndex);
        }
        EXPECT_EQ(beacon, skip == 0) << static_cast<int>(skip);
    }
}

// The group owner's BSS information (command 0x12) as the firmware takes it: the owner's BSS index,
// the group-owner kind (byte 2: 2), its own address as BSSID (bytes 36-41), the station record of its
// own entry of role 1 (byte 48) and the WLAN index of its own-BSS entry of role 0 (byte 58). The start
// sends it with the channel grant's completion; a stream change sends it again, and the beacon template
// (command 0x18), unless told to skip.
TEST_F(GoPhy, TheStreamChangeTellsTheFirmwareTheOwnersEntryUnlessToldToSkip)
{
    StartGroupOwner(go_, "DIRECT-qz", 6);
    const PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(go_, 1);
    const UCHAR ownBss = MlmeSyncGetWlanIdxByRoleType(go_, 0);
    ASSERT_NE(own, nullptr) << "the port's creation made its own entries";
    ASSERT_NE(ownBss, 0xFF);
    auto bssInfo = [&] {
        std::vector<uint8_t> found;
        for (const sim::fw::LegacyCommand& cmd : FirmwareCommands()) {
            if (cmd.cmdId == 0x12 && !cmd.payload.empty() && cmd.payload[0] == go_->BssIndex) {
                found = cmd.payload;
            }
        }
        return found;
    };
    auto expectOwner = [&](const std::vector<uint8_t>& info) {
        ASSERT_GE(info.size(), 59u);
        EXPECT_EQ(info[2], 2);
        EXPECT_EQ(std::memcmp(info.data() + 36, go_->MacAddress, 6), 0);
        EXPECT_EQ(info[48], own->StaRecIdx);
        EXPECT_EQ(info[58], ownBss);
    };
    ASSERT_TRUE(qzl_test::Eventually([&] { RunControlCommands(); return !bssInfo().empty(); }, 2000))
        << "the start's completion sends the BSS information";
    expectOwner(bssInfo());
    for (UCHAR skip : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(skip));
        ASSERT_TRUE(qzl_test::Settle());
        ForgetFirmwareCommands();
        P2pGOHandleDBDCSwitch(A(), go_, skip);
        ASSERT_TRUE(qzl_test::Settle());
        RunControlCommands();
        size_t beacons = 0;
        for (const sim::fw::LegacyCommand& cmd : FirmwareCommands()) {
            beacons += cmd.cmdId == 0x18 ? 1 : 0;  // the beacon template
        }
        EXPECT_EQ(beacons, skip ? 0u : 1u);
        if (skip) {
            EXPECT_TRUE(bssInfo().empty());
        } else {
            expectOwner(bssInfo());
        }
    }
    P2pMsStopGo(A(), go_);
}

}  // namespace
