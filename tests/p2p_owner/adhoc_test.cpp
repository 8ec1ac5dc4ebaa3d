// The ad hoc beacon: rates and transmit PHY word by channel and the ad hoc OFDM setting, the capability,
// the IBSS Parameter Set, WPA-None, the record of what it advertised, and tshark's reading of it.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Common/ap/apmgntpkt.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "go_fixture.h"
#include "hal/common/phy_cfg.h"
#include "platform/wdi/wdiconnect.h"
#include "support/adhoc_join.h"
#include "support/join_steps.h"
#include "support/tshark.h"

namespace {

using gotest::GoTest;
using Bytes = std::vector<uint8_t>;

class AdhocBeacon : public GoTest {
protected:
    // The member's configuration: "NetworkType" 2 (ad hoc) through the configuration read, the MAC
    // table's pool as at device start, then the OS's creation of its station port, which gives the
    // port its own entry (the beacon's) and its peer entry (the join's).
    void SetUp() override
    {
        GoTest::SetUp();
        A()->DeviceId = 0x3502;  // the PCI device id the device's start reads; this adapter has no PCI function
        HalRegisterChip(A());
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 2}}));
        ASSERT_EQ(QZCxCreatePort(A(), 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);
        // No step of the driver sets the adapter's ATIM window: the builder's input, written here.
        A()->WorkingCfg.AtimWindow = 0x0102;
        // The adapter's ad hoc PHY-mode value is that of the last PHY-mode change of a port.
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), station_, PHY_11BGN_MIXED, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(A()->WorkingCfg.AdhocOfdm, static_cast<ULONG>(PHY_11BGN_MIXED));
        ASSERT_NO_FATAL_FAILURE(Join(6));
    }
    // The member joins the ad hoc network "adhoc" (beacon interval 100) on `channel`: the join request
    // for it, the firmware grant's handler, which puts the port on the network's channel, then a
    // member's beacon heard while joining, which makes the port's link the ad hoc one and the network
    // the port's.
    void Join(UCHAR channel)
    {
        const p2ptest::Address ibss = p2ptest::Addr(0x32);
        const LONG band = channel <= 14 ? BAND_24G : BAND_5G;
        qzl_test::JoinRequest(A(), station_, ibss.data(), "adhoc", channel, band);
        (void)MlmeCntlProcPendConnectHdlr(A(), station_, nullptr);
        ASSERT_EQ(station_->Channel.PrimaryChannel, channel);
        ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(A(), station_, ibss.data(), "adhoc", channel, 0x0102));
        ASSERT_EQ(station_->BeaconInterval, 100);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(station_->CurrentSsid), station_->CurrentSsidLen), "adhoc");
        ASSERT_NE(MlmeSyncMacTabMatchedRoleType(station_, MAC_ENTRY_KIND_OWN_BSS), nullptr);
    }
    Bytes Build()
    {
        std::vector<UCHAR> buffer(MLME_BUFFER_SIZE, 0);
        ULONG length = 0;
        EXPECT_EQ(MgntPktConstructIBSSBeaconFrame(station_, buffer.data(), &length), length);
        buffer.resize(length);
        return buffer;
    }
    PMAC_TABLE_ENTRY Own() { return MlmeSyncMacTabMatchedRoleType(station_, MAC_ENTRY_KIND_OWN_BSS); }
    static std::map<int, Bytes> Elements(const Bytes& f)
    {
        std::map<int, Bytes> out;
        for (size_t at = 36; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1]) {
            out.emplace(f[at], Bytes(f.begin() + static_cast<long>(at) + 2, f.begin() + static_cast<long>(at) + 2 + f[at + 1]));
        }
        return out;
    }
};

TEST_F(AdhocBeacon, RatesAndThePhyWordByChannelRowByRow)
{
    const Bytes cck = {0x82, 0x84, 0x8B, 0x96};
    const Bytes ofdm = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    const Bytes ext = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    // The PHY-mode change of the port sets the adapter's ad hoc PHY-mode value: 0 (11b/g) means CCK only
    // on 2.4 GHz.
    struct Case {
        UCHAR channel;
        UCHAR phyMode;
        Bytes rates, ext;
        ULONG mode;
        UCHAR rateIndex, legacy, entryMcs;
    };
    // Each row joins the network on its channel. The legacy rate mode only the builder writes: the
    // CCK-only row comes first and leaves it at the port's 0.
    const Case cases[] = {
        {6, PHY_11BG_MIXED, cck, {}, 0, 0, 0, 0},  // CCK only: the legacy rate mode is left alone
        {6, PHY_11BGN_MIXED, cck, ext, 0, 0, 3, 0},
        {36, PHY_11A, ofdm, {}, 1, 4, 4, 4},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Join(c.channel));
        ASSERT_EQ(MlmeInfoSetPhyMode(A(), station_, c.phyMode, TRUE), STATUS_SUCCESS);
        EXPECT_EQ(A()->WorkingCfg.AdhocOfdm, c.phyMode) << static_cast<int>(c.channel);
        const Bytes f = Build();
        auto e = Elements(f);
        EXPECT_EQ(e[1], c.rates) << static_cast<int>(c.channel);
        EXPECT_EQ(e.count(50) ? e[50] : Bytes{}, c.ext) << static_cast<int>(c.channel);
        EXPECT_EQ(e.count(42) ? e[42] : Bytes{}, c.ext.empty() ? Bytes{} : Bytes{0x04}) << static_cast<int>(c.channel);
        EXPECT_EQ(e[3], Bytes{c.channel});
        EXPECT_EQ(e[6], (Bytes{0x02, 0x01}));
        EXPECT_EQ(READ_PHY_CFG_MODE(A(), &station_->BeaconPhyCfg), c.mode) << static_cast<int>(c.channel);
        EXPECT_EQ(READ_PHY_CFG_MCS(A(), &station_->BeaconPhyCfg), 0u) << static_cast<int>(c.channel);
        EXPECT_EQ(station_->BeaconRateIndex, c.rateIndex) << static_cast<int>(c.channel);
        EXPECT_EQ(station_->LegacyRateMode, c.legacy) << static_cast<int>(c.channel);
        EXPECT_EQ(READ_PHY_CFG_MCS(A(), &Own()->PhyCfgData), c.entryMcs) << static_cast<int>(c.channel);
        // What it advertised, and the template holds the frame.
        EXPECT_EQ(Bytes(A()->Ap.AdhocSupRates, A()->Ap.AdhocSupRates + A()->Ap.AdhocSupRatesLen), c.rates);
        EXPECT_EQ(A()->Ap.AdhocExtRatesLen, c.ext.size());
        EXPECT_EQ(A()->Ap.AdhocBeaconPort, station_);
        EXPECT_EQ(Bytes(Block()->BeaconTemplate.Frame, Block()->BeaconTemplate.Frame + Block()->BeaconTemplate.Length), f);
    }
}

TEST_F(AdhocBeacon, CapabilityAndSecurity)
{
    // The OS's WPA-None authentication with TKIP.
    WdiSetAuthenticationAlgorithm(A(), station_, 5);
    WdiSettUnicastCipherAlgorithm(A(), station_, 2);
    ASSERT_EQ(station_->Cfg.AuthAlgorithm, 5u);
    ASSERT_EQ(station_->CipherSetting, 2u);
    const Bytes f = Build();
    // IBSS and privacy; no step of the driver turns the port's short-preamble setting on.
    EXPECT_EQ(f[34] | (f[35] << 8), 0x0002 | 0x0010);
    const Bytes wpaNone = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                           0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
    EXPECT_EQ(Elements(f)[221], wpaNone);
    // Without the port's own entry nothing is built.
    ASSERT_EQ(MlmeSyncInitMacTab(station_, FALSE), STATUS_SUCCESS);  // the port's entries cleared
    std::vector<UCHAR> buffer(MLME_BUFFER_SIZE, 0);
    ULONG length = 7;
    EXPECT_EQ(MgntPktConstructIBSSBeaconFrame(station_, buffer.data(), &length), 0u);
    EXPECT_EQ(length, 0u);
}

TEST_F(AdhocBeacon, TsharkReadsTheAdhocBeacon)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    const Bytes f = Build();
    const std::string pcap = ::testing::TempDir() + "adhoc_beacon.pcap";
    qzl_test::WritePcap(pcap, {f});
    const auto lines = qzl_test::Tshark("-r " + pcap +
                                        " -T fields -E occurrence=a -E aggregator=, -e wlan.fc.type_subtype"
                                        " -e wlan.fixed.capabilities.ibss -e wlan.ds.current_channel"
                                        " -e wlan.ibss.atim_windows -e wlan.erp_info -e _ws.malformed");
    std::remove(pcap.c_str());
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> v = qzl_test::TsharkFields(lines[0]);
    ASSERT_EQ(v.size(), 6u) << lines[0];
    EXPECT_TRUE(v[0] == "8" || v[0] == "0x0008") << lines[0];
    EXPECT_TRUE(v[1] == "True" || v[1] == "1") << lines[0];
    EXPECT_EQ(v[2], "6") << lines[0];
    EXPECT_TRUE(v[3] == "258" || v[3] == "0x0102") << lines[0];
    EXPECT_TRUE(v[4] == "4" || v[4] == "0x04") << lines[0];
    EXPECT_EQ(v[5], "") << "malformed: " << lines[0];
}

}  // namespace
