// The working configuration the adapter derives from the registry block, per chip generation; the
// defaults every port receives; the start values after the read; PHY types, ciphers, antenna paths
// and the MAC address at power-up.
#include <cstring>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/qzevent_capability.h"
#include "Common/qzevent_handlers.h"
#include "config/config_device.h"
#include "hal/common/phy_cfg.h"
#include "kshim/host/wifi.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiconnect.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/registry_table.h"
#include "chip/our_address.h"

namespace {

using config_test::ConfigDeviceTest;

using WorkingConfig = ConfigDeviceTest;

// The firmware's NIC capability report with its 2.4-GHz-only byte (and the chip address
// of ours ending 35:00:01).
void ReportNicCapability(PMP_ADAPTER adapter, UCHAR only24G)
{
    UCHAR payload[NIC_CAP_PAYLOAD_LENGTH] = {};
    payload[NIC_CAP_OFFSET_ONLY_24G] = only24G;
    constexpr std::array<UCHAR, MAC_ADDR_LEN> mac = sim::chip::OurAddress(0x35, 0x00, 0x01);
    std::memcpy(payload + NIC_CAP_OFFSET_MAC, mac.data(), mac.size());
    ProcessNicCapabilityEvent(adapter, payload, sizeof(payload));
    EXPECT_EQ(adapter->Only24G, only24G);
}

// ---- per chip generation ---------------------------------------------------------------------------------

struct GenerationCase {
    USHORT deviceId;
    UCHAR wirelessModeOfPhyMode0;
    ULONG config11axOfZero;  // "Config_11AX" 0 as the working configuration leaves it
};

const GenerationCase kGenerations[] = {
    {0x3404, PHY_11He, 0x000},
    {0x3501, PHY_11He, 0x180}, {0x3504, PHY_11He, 0x180}, {0x0C01, PHY_11He, 0x180},
    {0x3502, PHY_11He, 0x180}, {0x0C02, PHY_11He, 0x180}, {0x3503, PHY_11He, 0x180},
    {0x3601, PHY_11BE, 0x180}, {0x0C03, PHY_11BE, 0x180},
    {0x3602, PHY_11BE, 0x180}, {0x3603, PHY_11BE, 0x180}, {0x0C04, PHY_11BE, 0x180},
};

TEST_F(WorkingConfig, PhyModeZeroAndHeBitsFollowTheChipGeneration)
{
    LoadDevice("CurrPhyMode=dword:0\nConfig_11AX=dword:0");
    for (const GenerationCase& c : kGenerations) {
        SCOPED_TRACE(c.deviceId);
        StartAndRead(c.deviceId);
        EXPECT_EQ(adapter_->WorkingCfg.WirelessMode, c.wirelessModeOfPhyMode0);
        EXPECT_EQ(adapter_->RegistryBlock.WirelessMode, c.wirelessModeOfPhyMode0);  // "WirelessMode" replaced
        EXPECT_EQ(port_->WirelessMode, c.wirelessModeOfPhyMode0);
        EXPECT_EQ(port_->Cfg.WirelessModeCopy[0], c.wirelessModeOfPhyMode0);
        EXPECT_EQ(port_->Cfg.HtEnabled, 1);
        EXPECT_EQ(port_->Cfg.VhtEnabled, 1);
        EXPECT_EQ(adapter_->RegistryBlock.Config_11AX, c.config11axOfZero);
        Stop();
    }
}

TEST_F(WorkingConfig, PhyModesOtherThanZeroAreTheSameOnEveryChip)
{
    const struct {
        ULONG phyMode;
        UCHAR mode;
        UCHAR vht;
    } cases[] = {{1, PHY_11He, 1}, {2, PHY_11VHT, 1}, {3, PHY_11N, 0}, {4, PHY_11ABG_MIXED, 0}};
    for (const auto& c : cases) {
        for (USHORT id : {0x3501, 0x3602}) {
            SCOPED_TRACE(testing::Message() << "CurrPhyMode " << c.phyMode << " on " << id);
            kshim::host::RegistrySetDword("@device", "CurrPhyMode", c.phyMode);
            StartAndRead(id);
            EXPECT_EQ(adapter_->WorkingCfg.WirelessMode, c.mode);
            EXPECT_EQ(port_->Cfg.VhtEnabled, c.vht);
            EXPECT_EQ(port_->Cfg.HtEnabled, c.mode == PHY_11ABG_MIXED ? 0 : 1);
            Stop();
        }
    }
}

TEST_F(WorkingConfig, SixGigahertzBandwidthSelectionClearsBitsOneToThree)
{
    LoadDevice("BWSelection6G=dword:1\nConfig_6G=dword:0xFF\nConfig_11AX=dword:0xF");
    StartAndRead(0x3404);
    EXPECT_EQ(adapter_->RegistryBlock.Config_6G, 0xF1u);
    EXPECT_EQ(adapter_->RegistryBlock.Config_11AX, 0x1u);
    Stop();
    kshim::host::RegistrySetDword("@device", "BWSelection6G", 0);
    StartAndRead(0x3404);
    EXPECT_EQ(adapter_->RegistryBlock.Config_6G, 0xFFu);
}

TEST_F(WorkingConfig, The3503UsesItsOwnThroughputThresholdsWhateverWasRead)
{
    LoadDevice("HLegacy11g=dword:0x00070001\nL11xBW40=dword:0x12345678");
    StartAndRead(0x3503);
    const ADAPTER_WORKING_CFG& w = adapter_->WorkingCfg;
    EXPECT_EQ(w.ThroughputHigh[0], 0x8);  // "HLegacy11g" 0x80008
    EXPECT_EQ(w.ThroughputLow[0], 0x8);
    EXPECT_EQ(w.ThroughputHigh[4], 0x90);  // "H11xBW40" 0x900090
    EXPECT_EQ(w.ThroughputHigh[14], 0x20);  // "L11xBW40" 0x200020
    EXPECT_EQ(w.ThroughputLow[14], 0x20);
    EXPECT_EQ(w.HSignal, 45u);
    Stop();

    StartAndRead(0x3502);
    EXPECT_EQ(adapter_->WorkingCfg.ThroughputHigh[0], 0x7);
    EXPECT_EQ(adapter_->WorkingCfg.ThroughputLow[0], 0x1);
    EXPECT_EQ(adapter_->WorkingCfg.ThroughputHigh[14], 0x1234);
    EXPECT_EQ(adapter_->WorkingCfg.ThroughputLow[14], 0x5678);
    EXPECT_EQ(adapter_->WorkingCfg.ThroughputHigh[1], 0x40);  // "H11nBW20" default 0x400040
}

// ---- scalar rules -----------------------------------------------------------------------------------------

TEST_F(WorkingConfig, UnitsAndThermalAdmission)
{
    LoadDevice("StaBcnLostTime=dword:3\nMccStaQuotaTimeInUs=dword:250\nConnIdleTimeForL1=dword:700");
    StartAndRead();
    const ADAPTER_WORKING_CFG& w = adapter_->WorkingCfg;
    EXPECT_EQ(w.StaBcnLostTime, 30000000u);
    EXPECT_EQ(w.P2pMcc.Quota.StaQuota, 250000u);
    EXPECT_EQ(w.P2pMcc.Quota.GoMcastConQuota, 320000u);
    EXPECT_EQ(w.L1IdleTime, 700);
    // 0xA0706070: bytes 0x70, 0x60, 0x70, 0xA0; 96 lies in 1..99 and becomes 100.
    EXPECT_EQ(w.TherAdm[0], 112u);
    EXPECT_EQ(w.TherAdm[1], 100u);
    EXPECT_EQ(w.TherAdm[2], 112u);
    EXPECT_EQ(w.TherAdm[3], 160u);
    EXPECT_EQ(w.FixedValue, 42u);
    Stop();

    kshim::host::RegistrySetDword("@device", "TherAdm", 0x05050001);
    StartAndRead();
    EXPECT_EQ(adapter_->WorkingCfg.TherAdm[0], 100u);
    EXPECT_EQ(adapter_->WorkingCfg.TherAdm[1], 0u);  // 0 stays
    EXPECT_EQ(adapter_->WorkingCfg.TherAdm[2], 5u);  // only the first two are raised
    EXPECT_EQ(adapter_->WorkingCfg.TherAdm[3], 5u);
}

TEST_F(WorkingConfig, PerCaseMultiChannelTimesOnlyWithTheThroughputOptimisation)
{
    LoadDevice("MccGCTimeGCHTSTAVHT=dword:61");
    StartAndRead();
    // The two no-client quotas, then the group owner's and the client's grids, in registry-table order.
    auto times = [](const MCC_QUOTA_SETTINGS& q) {
        std::vector<ULONG> out = {q.StaNoGoClientQuota, q.GoNoGoClientQuota};
        out.insert(out.end(), q.GoGrid, q.GoGrid + MCC_GO_GRID_COUNT);
        out.insert(out.end(), q.GcGrid, q.GcGrid + MCC_GC_GRID_COUNT);
        return out;
    };
    for (ULONG t : times(adapter_->WorkingCfg.P2pMcc.Quota)) {
        EXPECT_EQ(t, 0u);
    }
    Stop();

    kshim::host::RegistrySetDword("@device", "HotspotMCCTputOptimization", 1);
    StartAndRead();
    // The two no-client times, then the 30 per-case rows in table order, pairs of the station's time
    // and the group owner's (or client's) for its LT, HT and VHT mode; the defaults and the one value
    // set, each times 1000.
    const ULONG expected[] = {
        240, 40,                                     // "MccStaTimeNoGOclient", "MccGOTimeNoGOclient"
        50, 50, 40, 60, 30, 180,                     // group owner, station LT
        60, 40, 40, 60, 40, 60,                      // group owner, station HT
        70, 30, 40, 60, 75, 75,                      // group owner, station VHT
        50, 50, 40, 60,                              // client, station LT
        60, 40, 40, 60,                              // client, station HT
        70, 30, 40, 61,                              // client, station VHT; "MccGCTimeGCHTSTAVHT" set to 61
    };
    const std::vector<ULONG> adapterTimes = times(adapter_->WorkingCfg.P2pMcc.Quota);
    const std::vector<ULONG> portTimes = times(port_->Cfg.P2pMcc.Quota);
    ASSERT_EQ(adapterTimes.size(), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(adapterTimes[i], expected[i] * 1000) << "time " << i;
        EXPECT_EQ(portTimes[i], expected[i] * 1000) << "time " << i;
    }
}

struct GroupOwnerCase {
    const char* lines;
    USHORT deviceId;
    ULONG goChannel;
    UCHAR autoBand;
    UCHAR ecsa;
    ULONG band;
    ULONG autoChannel;
    UCHAR wfdPhyMode;
};

TEST_F(WorkingConfig, GroupOwnerChannelAndBandRules)
{
    const GroupOwnerCase cases[] = {
        // defaults: channel 11 configured, so no automatic band; "WfdPhyMode" copied
        {"", 0x3602, 11, 0, 0, 2, 157, 2},
        // a configured channel turns the automatic band choice off
        {"WfdGOOperatingChannel=dword:6\nAutoWfdBandEnable=dword:1", 0x3602, 6, 0, 0, 2, 157, 2},
        // no channel: the automatic choice with its channel switch
        {"WfdGOOperatingChannel=dword:0\nAutoWfdBandEnable=dword:1", 0x3602, 0, 1, 1, 2, 157, 2},
        // no channel and no automatic choice: channel 11
        {"WfdGOOperatingChannel=dword:0\nAutoWfdBandEnable=dword:0", 0x3602, 11, 0, 0, 2, 157, 2},
        // 6 GHz group owner on a chip wider than 80 MHz
        {"WfdPhyMode=dword:3", 0x3602, 11, 0, 0, 3, 36, 3},
        {"WfdPhyMode=dword:3\nWfdGOOperatingChannel=dword:0\nAutoWfdBandEnable=dword:1", 0x3601, 0, 1, 0, 3, 36, 3},
        // ... and on one that is not
        {"WfdPhyMode=dword:3", 0x3501, 11, 0, 0, 2, 157, 3},
    };
    for (const GroupOwnerCase& c : cases) {
        SCOPED_TRACE(c.lines);
        kshim::host::RegistryClear();
        Load(config_test::kBaseFixture);
        LoadDevice(c.lines);
        StartAndRead(c.deviceId);
        const WORKING_P2P_MCC_CFG& p = adapter_->WorkingCfg.P2pMcc;
        EXPECT_EQ(p.WfdGOOperatingChannel, c.goChannel);
        EXPECT_EQ(p.AutoWfdBandEnable, c.autoBand);
        EXPECT_EQ(p.P2pEcsaEnable, c.ecsa);
        EXPECT_EQ(p.P2pGoBand, c.band);
        EXPECT_EQ(p.AutoWfdGOOpChannel, c.autoChannel);
        EXPECT_EQ(adapter_->WfdPhyMode, c.wfdPhyMode);
        EXPECT_EQ(p.WfdListenChannel, 11u);
        Stop();
    }
}

// ---- port defaults -----------------------------------------------------------------------------------------

TEST_F(WorkingConfig, EveryPortReceivesTheWorkingValues)
{
    LoadDevice("RtsThresh=dword:500\nChannel=dword:6\n2G256QAM=dword:1\nTransmitSetting=dword:0x1234\n"
               "APSDCapable=dword:1\nAPSDAC_VO=dword:1\nDisableTxRxLdpc=dword:7");
    StartAndRead();
    PMP_PORT other = CreatePort(2);
    for (PMP_PORT port : {port_, other}) {
        SCOPED_TRACE(port->PortNumber);
        EXPECT_EQ(port->Cfg.RtsThreshold, 500);
        EXPECT_EQ(port->Cfg.FragThreshold, 2346);
        EXPECT_EQ(port->Channel.PrimaryChannel, 6);
        EXPECT_EQ(port->Cfg.Enable256QamOn24G, 1);
        // A created port's PHY mode (VHT, at its creation) then writes its bandwidth, 3 in bits 11-13,
        // into the transmit word; the rest stays the working value.
        EXPECT_EQ(port->Cfg.TransmitSetting, port == port_ ? 0x1234u : 0x1A34u);
        EXPECT_EQ(port->Cfg.DisableTxRxLdpc, 7);
        EXPECT_EQ(port->Cfg.ApsdCapable, 1);
        EXPECT_EQ(port->Cfg.ApsdAc[0], 0);
        EXPECT_EQ(port->Cfg.ApsdAc[3], 1);
        EXPECT_EQ(port->Cfg.CountryCode, 0x5355);  // "US", first letter in the low byte
        EXPECT_EQ(port->Cfg.P2pMcc.WifiDirectControl, 0x663B8B78u);
    }
    EXPECT_EQ(adapter_->RegistryBlock.Hlk_feature_optional, 2079u);
}

TEST_F(WorkingConfig, UapsdSupportTurnsEveryAccessCategoryOnForPortZeroOnly)
{
    LoadDevice("UAPSDSupport=dword:1");
    StartAndRead();
    EXPECT_EQ(port_->Cfg.ApsdCapable, 1);
    for (UCHAR ac : port_->Cfg.ApsdAc) {
        EXPECT_EQ(ac, 1);
    }
    EXPECT_EQ(adapter_->RegistryBlock.Hlk_feature_optional, 2079u | 0x80u);
    PMP_PORT other = CreatePort(1);
    EXPECT_EQ(other->Cfg.ApsdCapable, 0);
    EXPECT_EQ(other->Cfg.ApsdAc[0], 0);
}

TEST_F(WorkingConfig, APortsOwnDefaults)
{
    Start();
    // The OS's Wi-Fi Direct client ports 1 to 3: each binds the next firmware BSS slot and own-MAC
    // index, so port 3's are neither 0 nor unset.
    PMP_PORT port = nullptr;
    for (ULONG number : {1u, 2u, 3u}) {
        port = CreatePort(number);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(adapter_, port, NdisWdiGetOpModeValue(adapter_, 32)), STATUS_SUCCESS);
    }
    const UCHAR bssIndex = port->BssIndex;
    const UCHAR ownMacIndex = port->OwnMacIndex;
    ASSERT_GT(bssIndex, 0);
    ASSERT_LT(bssIndex, 4);
    ASSERT_GT(ownMacIndex, 0);
    ASSERT_LT(ownMacIndex, 4);
    // Values a port's earlier life leaves (its connection and capability words, the station defaults'
    // value): written to show which the defaults keep and which they reset.
    port->ConnectionFlags = 0xFF;
    port->Cfg.BaCapability = 0xFFFFFFFF;
    port->Cfg.CapabilityWord = 0xFFFF;
    port->Cfg.Ht.CapabilityInfo[0] = 0x1234;  // written (see above)
    adapter_->StaDefaults.Value = 77;         // written (see above)
    NdisCommonInitPortUserCfg(port, 1);
    EXPECT_EQ(port->BssIndex, bssIndex);  // kept
    EXPECT_EQ(port->OwnMacIndex, ownMacIndex);
    EXPECT_EQ(port->ConnectionFlags, 0xECu);
    EXPECT_EQ(port->Cfg.BaCapability, 0xFFC3FFFFu);
    EXPECT_EQ(port->BaWindowLimit, 64) << "the HT/VHT block-ack window";
    EXPECT_EQ(port->Cfg.CapabilityWord, 0x7BDF);
    EXPECT_EQ(port->Cfg.Ht.CapabilityInfo[0], 0);
    EXPECT_EQ(port->Cfg.RateMask[0], 0x03FF002Fu);
    EXPECT_EQ(port->Cfg.RateMask[1], 0x03FF002Fu);
    EXPECT_EQ(port->Cfg.UserWord, 0xFF00);
    EXPECT_EQ(port->Cfg.UserState, 1u);
    EXPECT_EQ(port->Cfg.UserValue, 4u);
    EXPECT_EQ(port->Channel.PrimaryChannel, 11);
    EXPECT_EQ(port->Channel.CentreChannel, 11);
    EXPECT_EQ(port->Cfg.ShortSlot, 1);
    EXPECT_EQ(port->WirelessMode, PHY_11VHT);
    EXPECT_EQ(READ_PHY_CFG_MCS(adapter_, &port->Cfg.PhyCfg), 15u);
    EXPECT_EQ(READ_PHY_CFG_BW(adapter_, &port->Cfg.PhyCfg), 0u);
    // The station defaults are restored; a port other than 0 keeps the 64-bit value.
    EXPECT_EQ(adapter_->StaDefaults.DefaultMark, 1);
    EXPECT_EQ(adapter_->StaDefaults.SecurityDefault0, 6u);
    EXPECT_EQ(adapter_->StaDefaults.Value, 77u);

    NdisCommonInitPortUserCfg(port, 0);
    EXPECT_EQ(port->BssIndex, 255);
    EXPECT_EQ(port->OwnMacIndex, 255);
    NdisCommonInitPortUserCfg(port_, 0);
    EXPECT_EQ(adapter_->StaDefaults.Value, 0u);
}

TEST_F(WorkingConfig, SupportedOperationModesFollowTheOsVersions)
{
    Start();
    // A current OS: station 1, Wi-Fi Direct device 8, group owner 0x20, client 0x10.
    NdisCommonInitPortUserCfg(port_, 0);
    EXPECT_EQ(port_->Cfg.SupportedOpModes, 0x39u);
    // An older OS: WDI 0x00060010 and NDIS 6.20, as the device add and hardware preparation take them.
    struct CurrentOsAtEnd {
        ~CurrentOsAtEnd()
        {
            kshim::host::SetOsWdiVersion(0x00060030);
            kshim::host::SetNdisVersion(NDIS_VERSION_630);
        }
    } currentOsAtEnd;
    kshim::host::SetOsWdiVersion(0x00060010);
    kshim::host::SetNdisVersion(NDIS_VERSION_620);
    Restart();
    ASSERT_EQ(adapter_->TlvContext.PeerVersion, 0x00060010u);
    ASSERT_EQ(adapter_->CommonBlock->NdisVersion, NDIS_VERSION_620);
    NdisCommonInitPortUserCfg(port_, 0);
    EXPECT_EQ(port_->Cfg.SupportedOpModes, 0x8000000Cu);
}

// ---- after the read ----------------------------------------------------------------------------------------

TEST_F(WorkingConfig, StartValuesOverrideTheChannelModeAndSetTheScanPhases)
{
    for (ULONG mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        kshim::host::RegistrySetDword("@device", "ChannelMode", mode);
        StartAndRead(0x3601);
        EXPECT_EQ(adapter_->WorkingCfg.ChannelMode, mode);
        // Left over from a run before the re-initialisation: the antenna path word (a high byte no
        // routine sets: every writer keeps it, so it is a mark) and the send path's echo tracking.
        adapter_->AntennaPath = 0xAB11;
        adapter_->Xmit.PowerConsumptionPeriod = 1;
        adapter_->Xmit.LastEchoRequestTime = 5;
        ReportNicCapability(adapter_, 0);  // a dual-band chip: the PHY set-up gives band word 2
        KOVAInitPhyType(adapter_);
        ASSERT_EQ(adapter_->BandWord, 2u);
        kshim::host::TraceClear();
        // The OS's scan task recorded as pending, as the task intake records it.
        kshim::host::WdiRequest task =
            kshim::host::NewWdiRequest(WDI_TASK_SCAN, kshim::host::WdiMessage(0, 1), 64);
        ASSERT_EQ(WdiUpdateCntlBlock(adapter_, kshim::host::WdiRequestHandle(task), WdiFindTaskRow(WDI_TASK_SCAN)),
                  STATUS_SUCCESS);
        ASSERT_EQ(adapter_->Wdi.CntlBlock.TaskPending, 1);
        UserCfgInit(adapter_);
        EXPECT_EQ(adapter_->WorkingCfg.ChannelMode, 1);
        EXPECT_EQ(adapter_->ScanPhase[0], 1);
        EXPECT_EQ(adapter_->ScanPhase[1], 1);
        EXPECT_EQ(adapter_->AntennaPath, 0xAB22);
        EXPECT_EQ(adapter_->Xmit.PowerConsumptionPeriod, 0);
        EXPECT_EQ(adapter_->Xmit.LastEchoRequestTime, 0u);
        EXPECT_EQ(port_->Cfg.BandWord, 2u);
        OBSS_SCAN_PARAMS obss;  // packed in the port: read through a copy
        std::memcpy(&obss, &port_->ObssScanParams, sizeof(obss));
        UCHAR factor = obss.DelayFactor;
        ULONG delay = obss.Delay;
        ULONG threshold = obss.ActivityThreshold;
        EXPECT_EQ(factor, 5);
        EXPECT_EQ(delay, 4500u);
        EXPECT_EQ(threshold, 25u);
        EXPECT_EQ(adapter_->WorkingCfg.UserWirelessMode, PHY_11BE);
        EXPECT_EQ(adapter_->WorkingCfg.CapWord, adapter_->HalInfo.CapWord);
        EXPECT_EQ(adapter_->WorkingCfg.CapBits[0], 1);
        EXPECT_EQ(adapter_->WorkingCfg.IcsTimeSyncCnt, 1000u);
        // The working configuration starts with no WDI task pending.
        EXPECT_EQ(adapter_->Wdi.CntlBlock.TaskPending, 0);
        EXPECT_EQ(adapter_->Wdi.CntlBlock.RowIndex, WDI_TASK_ROW_NONE);
        EXPECT_EQ(adapter_->Wdi.CntlBlock.PendingRequest, nullptr);
        WifiRequestComplete(kshim::host::WdiRequestHandle(task), STATUS_SUCCESS, 0);
        Stop();
    }
    UserCfgInit(nullptr);  // traced, nothing else
}

// The rate sets of a rate record, in 500 kb/s units.
std::vector<UCHAR> Supported(const PHY_RATE_SET& set) { return {set.Supported, set.Supported + set.SupportedCount}; }
std::vector<UCHAR> Basic(const PHY_RATE_SET& set) { return {set.Basic, set.Basic + set.BasicCount}; }

TEST_F(WorkingConfig, PhyTypesAndRatesByBand)
{
    using Rates = std::vector<UCHAR>;
    const Rates hrDsss = {2, 4, 11, 22};
    const Rates erp = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    const Rates erpBasic = {2, 4, 11, 22, 12, 24, 48};
    const Rates ofdm = {12, 18, 24, 36, 48, 72, 96, 108};
    const Rates ofdmBasic = {12, 24, 48};
    struct Row {
        UCHAR only24G;
        ULONG bandWord;
        std::vector<ULONG> phyTypes;  // 4 OFDM, 5 HR-DSSS, 6 ERP
        Rates ofdm, ofdmBasic;
        UCHAR defaultChannel;
    };
    const Row rows[] = {
        {1, 1, {5, 6}, {}, {}, 0},
        {0, 2, {5, 4, 6}, ofdm, ofdmBasic, 36},
    };
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "2.4 GHz only " << int(row.only24G));
        ReportNicCapability(adapter_, row.only24G);
        KOVAInitPhyType(adapter_);
        EXPECT_EQ(adapter_->BandWord, row.bandWord);
        const PSUPPORTED_PHY_TYPES types = adapter_->SupportedPhyTypes;
        EXPECT_EQ(std::vector<ULONG>(types->PhyTypes, types->PhyTypes + types->NumberOfEntries), row.phyTypes);
        const ADAPTER_COMMON_BLOCK& common = *adapter_->CommonBlock;
        EXPECT_EQ(Supported(common.HrDsssRates), hrDsss);
        EXPECT_EQ(Supported(common.ErpRates), erp);
        EXPECT_EQ(Basic(common.ErpRates), erpBasic);
        EXPECT_EQ(Supported(common.OfdmRates), row.ofdm);
        EXPECT_EQ(Basic(common.OfdmRates), row.ofdmBasic);
        EXPECT_EQ(adapter_->DefaultChannel, row.defaultChannel);
    }
}

struct CipherCase {
    ULONG algorithm;
    UCHAR networkType;
    ULONG cipher;
    ULONG policy;
    ULONG groupDefault;
};

TEST_F(WorkingConfig, DefaultCiphersByAuthenticationAlgorithm)
{
    const CipherCase cases[] = {
        {1, 2, 0x101, 4, 0},    {2, 2, 0x101, 3, 0},        {3, 2, 4, 1, 4},
        {7, 2, 4, 1, 4},        {0x80000001u, 2, 4, 1, 4},  {4, 1, 4, 4, 0},
        {8, 1, 9, 1, 9},        {5, 2, 0x77, 0, 0x77},  // unknown: ciphers unchanged
    };
    Start();
    for (const CipherCase& c : cases) {
        SCOPED_TRACE(c.algorithm);
        kshim::host::RegistrySetDword("@device", "NetworkType", c.networkType);
        ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
        ASSERT_EQ(adapter_->WorkingCfg.NetworkType, c.networkType);
        // A fresh port configuration (what the previous row's defaults set goes), the OS's ciphers 0x77
        // that show which ones the defaults leave, then the OS's authentication algorithm: its setter
        // applies the defaults (`KOVASetDefaultCipher`) when the algorithm changes.
        port_->Cfg = PORT_CFG{};
        const ULONG marks[1] = {0x77};
        WdiSettUnicastCipherAlgorithm(adapter_, port_, 0x77);
        WdiSetMulticastCipherAlgorithm(adapter_, port_, 1, marks);
        ASSERT_EQ(port_->Cfg.PairwiseCipher, 0x77u);
        ASSERT_EQ(port_->Cfg.GroupCipher, 0x77u);
        WdiSetAuthenticationAlgorithm(adapter_, port_, c.algorithm);
        ASSERT_EQ(port_->Cfg.AuthAlgorithm, c.algorithm);
        EXPECT_EQ(port_->Cfg.PairwiseCipher, c.cipher);
        EXPECT_EQ(port_->Cfg.GroupCipher, c.cipher);
        EXPECT_EQ(port_->Cfg.CipherPolicy, c.policy);
        EXPECT_EQ(port_->Cfg.GroupCipherDefault, c.groupDefault);
    }
    port_->Cfg = PORT_CFG{};  // written: a fresh port configuration, as above
    WdiSetAuthenticationAlgorithm(adapter_, port_, 1);
    EXPECT_EQ(port_->Cfg.ExtraCipher[0], 5u);
    EXPECT_EQ(port_->Cfg.ExtraCipher[1], 1u);
    kshim::host::RegistrySetDword("@device", "NetworkType", 1);
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->WorkingCfg.NetworkType, 1);
    WdiSetAuthenticationAlgorithm(adapter_, port_, 6);
    EXPECT_EQ(port_->Cfg.ExtraCipher[0], 2u);
    EXPECT_EQ(port_->Cfg.ExtraCipher[1], 5u);
    EXPECT_EQ(port_->Cfg.ExtraCipherFlag, 1);
}

TEST_F(WorkingConfig, AntennaPathsOfAtMostTwo)
{
    Start();
    adapter_->AntennaPath = 0x5522;  // no routine sets the high byte (all keep it): a mark the routine must keep
    KOVAsetAntennaPath(adapter_, 3, 1);
    EXPECT_EQ(adapter_->AntennaPath, 0x5522);
    KOVAsetAntennaPath(adapter_, 1, 3);
    EXPECT_EQ(adapter_->AntennaPath, 0x5522);
    KOVAsetAntennaPath(adapter_, 1, 2);
    EXPECT_EQ(adapter_->AntennaPath, 0x5521);
    EXPECT_EQ(KOVAGetAntennaPath(adapter_), 1);
}

// ---- the MAC address at power-up --------------------------------------------------------------------------

TEST_F(WorkingConfig, AChipWithoutAnAddressGetsALocallyAdministeredOne)
{
    const UCHAR blank[][MAC_ADDR_LEN] = {{0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (const auto& chip : blank) {
        StartAndRead();
        std::memcpy(adapter_->PermanentAddress, chip, MAC_ADDR_LEN);  // a blank EEPROM as the chip read leaves it
        EXPECT_EQ(NdisCommonInitCheckMacAddress(adapter_), STATUS_SUCCESS);
        const UCHAR prefix[] = {0x02, 0x3F, 0xA7};
        EXPECT_EQ(std::memcmp(adapter_->PermanentAddress, prefix, sizeof(prefix)), 0);
        EXPECT_EQ(std::memcmp(adapter_->CurrentAddress, adapter_->PermanentAddress, MAC_ADDR_LEN), 0);
        EXPECT_EQ(std::memcmp(port_->MacAddress, adapter_->PermanentAddress, MAC_ADDR_LEN), 0);
        EXPECT_NE(adapter_->RandomSeed, 0u);
        Stop();
    }
}

TEST_F(WorkingConfig, RandomBytesFollowTheSeed)
{
    Start();
    LfsrSeedSet(adapter_, 1);
    EXPECT_EQ(RandomOctetGet(adapter_), 0xD3);
    EXPECT_EQ(adapter_->RandomSeed, 0xAE80003Cu);
}

}  // namespace
