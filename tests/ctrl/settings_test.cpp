// The control tool changes and reads named settings of a running driver: every copy the driver keeps
// of a value (configuration value, adapter working copy, a port's field) takes it, and the read
// request answers the documented encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/recv_reorder.h"
#include "kshim/host/control.h"
#include "platform/ndiscommon/shared_field.h"
#include "private_request_fixture.h"
#include "support/eventually.h"
#include "support/join_steps.h"

namespace {

using namespace ctrltest;

constexpr ULONG kSetReg = 0xFFFCF108;
constexpr ULONG kGetReg = 0xFFFCF109;
constexpr NTSTATUS kInvalidParameterStatus = static_cast<NTSTATUS>(0xC000000DL);
constexpr uint32_t kUntouched = 0xA5A5A5A5;

Bytes Named(const std::string& name, uint32_t value)
{
    Bytes record(56, 0);
    Put32(record, 0, value);
    std::memcpy(record.data() + 4, name.data(), name.size() < 52 ? name.size() : 52);
    return record;
}

class Settings : public PrivateRequestTest {
protected:
    void UpWithTwoPorts(USHORT deviceId)
    {
        Up(deviceId);
        ASSERT_NE(Adapter()->PortList[0], nullptr);
        ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
        Quiesce();
        ASSERT_NE(Adapter()->PortList[1], nullptr);
    }
    NTSTATUS Set(const std::string& name, uint32_t value)
    {
        DeviceControlRequest r = Request(kSetReg, Named(name, value));
        EXPECT_EQ(r.Information(), 56u) << name;
        return r.Status();
    }
    // The value field after a read request whose record carried kUntouched.
    uint32_t Get(const std::string& name)
    {
        DeviceControlRequest r = Request(kGetReg, Named(name, kUntouched));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS) << name;
        EXPECT_EQ(r.Information(), 56u) << name;
        return Get32(r.Output(), 0);
    }
    MP_PORT* Port(int index) { return Adapter()->PortList[index]; }
    // The port search finds an active port by its type: port 1 takes the Wi-Fi Direct role a row needs
    // (group owner or client) through the OS's operation mode (0x20, 0x10), unless it has it already.
    void ActAs(ULONG type)
    {
        if (ReadOnce(Port(1)->PortType) == type) {
            return;
        }
        kshim::host::WifiService wifi(os_, device_, std::nullopt);
        ASSERT_EQ(wifi.SetOperationMode(type == WFD_CLIENT ? 0x10 : 0x20, 1), STATUS_SUCCESS);
        ASSERT_TRUE(wifi.WaitTask(10000));
        Quiesce();
        ASSERT_EQ(ReadOnce(Port(1)->PortType), static_cast<PORT_TYPE>(type));
        ASSERT_NE(ReadOnce(Port(1)->Active), 0);
    }
    // Port 1 in a role other than `type`'s: a station's role stays with port 0, the first station port.
    void ActOtherThan(ULONG type)
    {
        if (type != EXTSTA) {
            ActAs(type == WFD_GO ? static_cast<ULONG>(WFD_CLIENT) : static_cast<ULONG>(WFD_GO));
        }
    }
};

TEST_F(Settings, ShortRecordsAndAMissingSecondPortAreRefused)
{
    Up(0x3602);
    for (ULONG oid : {kSetReg, kGetReg}) {
        DeviceControlRequest shortRecord = Request(oid, Bytes(55));
        EXPECT_EQ(shortRecord.Status(), kOverflow) << std::hex << oid;
        EXPECT_EQ(shortRecord.Information(), 56u);
    }
    ASSERT_EQ(Adapter()->PortList[1], nullptr);
    for (ULONG oid : {kSetReg, kGetReg}) {
        DeviceControlRequest noPort = Request(oid, Named("CertReg", 1));
        EXPECT_EQ(noPort.Status(), kInvalidParameterStatus) << std::hex << oid;
        EXPECT_EQ(noPort.Information(), 0u);
    }
    EXPECT_EQ(Adapter()->RegistryBlock.CertReg, 0u) << "nothing was stored";
    ASSERT_EQ(os_.CreateAdapter(device_, 1, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    Quiesce();
    DeviceControlRequest longer = Request(kSetReg, Named("CertReg", 3), 80);
    EXPECT_EQ(longer.Status(), STATUS_SUCCESS);
    EXPECT_EQ(longer.Information(), 56u) << "the record's size, not the buffer's";
}

TEST_F(Settings, ConfigurationValuesAreStoredWithinTheirRangeAndReadBack)
{
    UpWithTwoPorts(0x3502);
    const REGISTRY_BLOCK& block = Adapter()->RegistryBlock;
    struct Row {
        const char* name;
        uint32_t value;
        uint32_t kept;  // the row's default when the value lies outside its range
        std::function<uint32_t()> field;
    };
    const std::vector<Row> rows = {
        {"TxopLimit", 0x1234, 0x1234, [&] { return uint32_t{block.TxopLimit}; }},
        {"TxopLimit", 0x10000, 0, [&] { return uint32_t{block.TxopLimit}; }},
        {"Hlk_feature_optional", 0x80000001, 0x80000001, [&] { return block.Hlk_feature_optional; }},
        {"CertReg", 0x5, 0x5, [&] { return block.CertReg; }},
        {"BlockEAPStart", 1, 1, [&] { return uint32_t{block.BlockEAPStart}; }},
        {"fgCertSCV", 1, 1, [&] { return uint32_t{block.fgCertSCV}; }},
        {"fgCertSCV", 2, 0, [&] { return uint32_t{block.fgCertSCV}; }},
        {"fgCertAC", 200, 200, [&] { return uint32_t{block.fgCertAC}; }},
        {"fgSkipRegulatory", 7, 7, [&] { return uint32_t{block.fgSkipRegulatory}; }},
        {"DissocIndDelay", 1, 1, [&] { return uint32_t{block.DissocIndDelay}; }},
        // A delay in seconds: every byte is one, not only the 0 and 1 of the configuration row's range.
        {"DissocIndDelay", 5, 5, [&] { return uint32_t{block.DissocIndDelay}; }},
        {"DissocIndDelay", 200, 200, [&] { return uint32_t{block.DissocIndDelay}; }},
        {"MccStaLTputThreshold", 700, 700, [&] { return block.MccStaLTputThreshold; }},
        {"MccStaHTputThreshold", 900, 900, [&] { return block.MccStaHTputThreshold; }},
        {"MccGOLTputThreshold", 300, 300, [&] { return block.MccGOLTputThreshold; }},
        {"MccGOHTputThreshold", 800, 800, [&] { return block.MccGOHTputThreshold; }},
        {"MccGCLTputThreshold", 400, 400, [&] { return block.MccGCLTputThreshold; }},
        {"MccNoGoClientStaTputThreshold", 50, 50, [&] { return block.MccNoGoClientStaTputThreshold; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.value));
        EXPECT_EQ(Set(row.name, row.value), STATUS_SUCCESS);
        EXPECT_EQ(row.field(), row.kept);
        EXPECT_EQ(Get(row.name), row.kept);
    }
}

TEST_F(Settings, StayTimesGoToTheWorkingCopyAndThePortOfTheirRoleInMicroseconds)
{
    UpWithTwoPorts(0x3602);
    MP_ADAPTER* adapter = Adapter();
    using Field = std::function<ULONG&(MCC_QUOTA_SETTINGS&)>;
    struct Row {
        const char* name;
        ULONG portType;  // 1 station, 4 group owner, 5 client
        Field field;
    };
    auto go = [](int i) { return Field([i](MCC_QUOTA_SETTINGS& q) -> ULONG& { return q.GoGrid[i]; }); };
    auto gc = [](int i) { return Field([i](MCC_QUOTA_SETTINGS& q) -> ULONG& { return q.GcGrid[i]; }); };
    // Grid pairs: {station, group owner} for LL, LM, LVH, ML, MM, MVH, HL, HM, HVH (group owner's class
    // first in the name, then the station's), {station, client} for LL, LH, ML, MH, HL, HH.
    const std::vector<Row> rows = {
        {"MccStaQuotaTimeInUs", 1, [](MCC_QUOTA_SETTINGS& q) -> ULONG& { return q.StaQuota; }},
        {"MccStaTimeGOLTSTALT", 1, go(0)},   {"MccStaTimeGOHTSTALT", 1, go(2)},   {"MccStaTimeGOVHTSTALT", 1, go(4)},
        {"MccStaTimeGOLTSTAHT", 1, go(6)},   {"MccStaTimeGOHTSTAHT", 1, go(8)},   {"MccStaTimeGOVHTSTAHT", 1, go(10)},
        {"MccStaTimeGOLTSTAVHT", 1, go(12)}, {"MccStaTimeGOHTSTAVHT", 1, go(14)}, {"MccStaTimeGOVHTSTAVHT", 1, go(16)},
        {"MccStaTimeGCLTSTALT", 1, gc(0)},   {"MccStaTimeGCHTSTALT", 1, gc(2)},   {"MccStaTimeGCLTSTAHT", 1, gc(4)},
        {"MccStaTimeGCHTSTAHT", 1, gc(6)},   {"MccStaTimeGCLTSTAVHT", 1, gc(8)},  {"MccStaTimeGCHTSTAVHT", 1, gc(10)},
        {"MccStaTimeNoGOclient", 1, [](MCC_QUOTA_SETTINGS& q) -> ULONG& { return q.StaNoGoClientQuota; }},
        {"MccP2pGOQuotaTimeInUs", 4, [](MCC_QUOTA_SETTINGS& q) -> ULONG& { return q.GoQuota; }},
        {"MccGOTimeGOLTSTALT", 4, go(1)},   {"MccGOTimeGOHTSTALT", 4, go(3)},   {"MccGOTimeGOVHTSTALT", 4, go(5)},
        {"MccGOTimeGOLTSTAHT", 4, go(7)},   {"MccGOTimeGOHTSTAHT", 4, go(9)},   {"MccGOTimeGOVHTSTAHT", 4, go(11)},
        {"MccGOTimeGOLTSTAVHT", 4, go(13)}, {"MccGOTimeGOHTSTAVHT", 4, go(15)}, {"MccGOTimeGOVHTSTAVHT", 4, go(17)},
        {"MccGOTimeNoGOclient", 4, [](MCC_QUOTA_SETTINGS& q) -> ULONG& { return q.GoNoGoClientQuota; }},
        {"MccGCTimeGCLTSTALT", 5, gc(1)},   {"MccGCTimeGCHTSTALT", 5, gc(3)},   {"MccGCTimeGCLTSTAHT", 5, gc(5)},
        {"MccGCTimeGCHTSTAHT", 5, gc(7)},   {"MccGCTimeGCLTSTAVHT", 5, gc(9)},  {"MccGCTimeGCHTSTAVHT", 5, gc(11)},
    };
    ASSERT_EQ(rows.size(), 34u);
    // Port 1 is the active port that takes each row's Wi-Fi Direct role in turn.
    MP_PORT* role = Port(1);
    uint32_t value = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No port of the role: configuration and working copy only, still answered with 0.
        ASSERT_NO_FATAL_FAILURE(ActOtherThan(row.portType));
        row.field(role->Cfg.P2pMcc.Quota) = 7;  // a fill: only the setting writes it, which this row shows it leaves
        EXPECT_EQ(Set(row.name, value), STATUS_SUCCESS);
        EXPECT_EQ(Get(row.name), value);
        EXPECT_EQ(row.field(adapter->WorkingCfg.P2pMcc.Quota), value * 1000);
        EXPECT_EQ(row.field(role->Cfg.P2pMcc.Quota), 7u) << "no port of the role";
        // With the port of the role: the station's is port 0, the first station port.
        if (row.portType != EXTSTA) {
            ASSERT_NO_FATAL_FAILURE(ActAs(row.portType));
        }
        MP_PORT* target = row.portType == EXTSTA ? Port(0) : role;
        ++value;
        EXPECT_EQ(Set(row.name, value), STATUS_SUCCESS);
        EXPECT_EQ(Get(row.name), value);
        EXPECT_EQ(row.field(adapter->WorkingCfg.P2pMcc.Quota), value * 1000);
        EXPECT_EQ(row.field(target->Cfg.P2pMcc.Quota), value * 1000);
        ++value;
    }
    // Outside 0..1000 the default (50 ms for the grid) is kept, so the microseconds cannot wrap.
    EXPECT_EQ(Set("MccStaTimeGOLTSTALT", 5000000), STATUS_SUCCESS);
    EXPECT_EQ(Get("MccStaTimeGOLTSTALT"), 50u);
    EXPECT_EQ(adapter->WorkingCfg.P2pMcc.Quota.GoGrid[0], 50000u);
}

TEST_F(Settings, WifiDirectChannelsAndUapsdFlagsReachPortOne)
{
    UpWithTwoPorts(0x3502);
    MP_ADAPTER* adapter = Adapter();
    EXPECT_EQ(Set("WfdGOOperatingChannel", 149), STATUS_SUCCESS);
    EXPECT_EQ(adapter->RegistryBlock.WfdGOOperatingChannel, 149u);
    EXPECT_EQ(adapter->WorkingCfg.P2pMcc.WfdGOOperatingChannel, 149u);
    EXPECT_EQ(Port(1)->P2pCfgGoChannel, 149u);
    for (int i : {0, 1}) {
        EXPECT_EQ(Port(i)->P2pGroupChannel, 149) << i;
        EXPECT_EQ(Port(i)->P2pOpChannel, 149) << i;
    }
    EXPECT_EQ(Get("WfdGOOperatingChannel"), (149u << 16) | 149u);

    EXPECT_EQ(Set("WfdListenChannel", 6), STATUS_SUCCESS);
    EXPECT_EQ(adapter->RegistryBlock.WfdListenChannel, 6u);
    EXPECT_EQ(adapter->WorkingCfg.P2pMcc.WfdListenChannel, 6u);
    EXPECT_EQ(Port(1)->P2pCfgListenChannel, 6u);
    EXPECT_EQ(Get("WfdListenChannel"), (6u << 16) | 6u);

    struct Ac {
        const char* name;
        int index;
        const UCHAR* config;
    };
    const REGISTRY_BLOCK& block = adapter->RegistryBlock;
    for (const Ac& ac : {Ac{"APSDAC_BE", 0, &block.APSDAC_BE}, Ac{"APSDAC_BK", 1, &block.APSDAC_BK},
                         Ac{"APSDAC_VI", 2, &block.APSDAC_VI}, Ac{"APSDAC_VO", 3, &block.APSDAC_VO}}) {
        SCOPED_TRACE(ac.name);
        EXPECT_EQ(Set(ac.name, 1), STATUS_SUCCESS);
        EXPECT_EQ(*ac.config, 1);
        EXPECT_EQ(adapter->WorkingCfg.ApsdAc[ac.index], 1);
        EXPECT_EQ(Port(1)->Cfg.ApsdAc[ac.index], 1);
        EXPECT_EQ(Get(ac.name), 0x010101u);
        // Port 1's byte apart from the working and configuration bytes: the setting writes all three
        // and the creation copies the working byte, so no step leaves them apart; cleared here only to
        // tell the bytes of the answer apart.
        Port(1)->Cfg.ApsdAc[ac.index] = 0;
        EXPECT_EQ(Get(ac.name), 0x000101u) << "port 1's byte in bits 16 to 23";
    }
    EXPECT_EQ(Set("APSDCapable", 1), STATUS_SUCCESS);
    EXPECT_EQ(block.APSDCapable, 1);
    EXPECT_EQ(Port(1)->Cfg.ApsdCapable, 1);
    // The setting writes the working byte with the configuration byte, and the start copies one into
    // the other: no step leaves them apart. The working byte is cleared here only to tell the bytes of
    // the answer apart.
    adapter->WorkingCfg.ApsdCapable = 0;  // no writer leaves it apart from the configuration byte
    EXPECT_EQ(Get("APSDCapable"), 0x000001u) << "the working byte twice, the configuration byte";
    adapter->WorkingCfg.ApsdCapable = 1;  // as above
    EXPECT_EQ(Get("APSDCapable"), 0x010101u);
}

TEST_F(Settings, AggregationStbcAndTheRtpPort)
{
    UpWithTwoPorts(0x3502);
    MP_ADAPTER* adapter = Adapter();
    EXPECT_EQ(Set("AMPDURx", 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter->RegistryBlock.AMPDURx, 0);
    EXPECT_EQ(adapter->WorkingCfg.AMPDURx, 0);
    EXPECT_EQ(Get("AMPDURx"), kUntouched) << "not read back";
    EXPECT_EQ(Set("AMPDUTx", 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter->WorkingCfg.AMPDUTx, 0);
    EXPECT_EQ(Set("AMSDUTx", 1), STATUS_SUCCESS);
    EXPECT_EQ(adapter->RegistryBlock.AMSDUTx, 1);
    // The working byte apart from the configuration byte, to tell the bytes of the answer apart.
    adapter->WorkingCfg.AMSDUTx = 0;  // no writer leaves it apart from the configuration byte
    EXPECT_EQ(Get("AMSDUTx"), 0x0001u) << "working byte in bits 8 to 15, configuration byte below";
    EXPECT_EQ(Set("AMSDURx", 1), STATUS_SUCCESS);
    EXPECT_EQ(Get("AMSDURx"), 0x0101u);

    MP_PORT* station = Port(0);  // the station port
    ASSERT_EQ(station->PortType, static_cast<PORT_TYPE>(EXTSTA));
    // The capability word as the port's user configuration left it: bit 15 cleared there, and no step
    // sets it again; the setting clears it in any case, so the word stays as it is.
    const USHORT capability = station->Cfg.CapabilityWord;
    ASSERT_EQ(capability & 0x8000u, 0u);
    ASSERT_EQ(adapter->WorkingCfg.StbcWord, 0) << "its start value";
    EXPECT_EQ(Set("STBCRx", 1), STATUS_SUCCESS);
    EXPECT_EQ(adapter->WorkingCfg.StbcWord & 0x20u, 0u) << "1 keeps bit 5";
    EXPECT_EQ(station->Cfg.CapabilityWord, capability) << "bit 15 cleared in any case";
    EXPECT_EQ(Get("STBCRx"), 0u);
    EXPECT_EQ(Set("STBCRx", 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter->WorkingCfg.StbcWord & 0x20u, 0x20u);
    EXPECT_EQ(Get("STBCRx"), 0x20u);

    EXPECT_EQ(Set("rtpdstport", 5004), STATUS_SUCCESS);
    EXPECT_EQ(adapter->Xmit.RtpMonitorPort, 5004u);
    EXPECT_EQ(Get("rtpdstport"), kUntouched);
    EXPECT_EQ(Set("MaxTxProcess", 9), STATUS_SUCCESS);
    EXPECT_EQ(Get("MaxTxProcess"), kUntouched);
}

TEST_F(Settings, NamesMatchByTheirBeginningAndUnknownNamesChangeNothing)
{
    UpWithTwoPorts(0x3602);
    MP_ADAPTER* adapter = Adapter();
    EXPECT_EQ(Set("TxopLimitAndMore", 0x0200), STATUS_SUCCESS);
    EXPECT_EQ(adapter->RegistryBlock.TxopLimit, 0x0200);
    EXPECT_EQ(Get("TxopLimitX"), 0x0200u);

    const REGISTRY_BLOCK before = adapter->RegistryBlock;
    EXPECT_EQ(Set("TxopLimi", 7), STATUS_SUCCESS) << "shorter than the row's name: no row";
    EXPECT_EQ(Set("NoSuchSetting", 7), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(&before, &adapter->RegistryBlock, sizeof(before)), 0);
    EXPECT_EQ(Get("NoSuchSetting"), kUntouched);

    // A name filling all 52 bytes without a terminating zero is matched only by what it holds.
    Bytes full = Named(std::string(52, 'C'), 1);
    DeviceControlRequest r = Request(kSetReg, full);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(&before, &adapter->RegistryBlock, sizeof(before)), 0);
}

TEST_F(Settings, TheMultiChannelDecisionsCurrentValuesAreReadBack)
{
    SetConfig("HotspotMCCTputOptimization", 1);  // the 1 s work keeps the throughput figures
    UpWithTwoPorts(0x3502);
    MP_ADAPTER* adapter = Adapter();
    MP_PORT* role = Port(1);
    // The multi-channel decision's current values: the stay time last sent for a role and the Miracast
    // mode, through the firmware settings that send them (with the throughput optimisation on, the stay
    // time sent is kept); the scenario, which the multi-channel start keeps when it sends the quotas of a
    // pair of links (this device has no links).
    {
        qzl_test::MachinesHeld held(adapter);  // the multi-channel work runs on the MLME thread
        ASSERT_EQ(QZCmdUpdateStayTime(adapter, role, 70000), STATUS_SUCCESS);
        ASSERT_EQ(role->Mlme.Scan.LastStayTime, 70000u);
        adapter->MccScenario = 12;  // the quota pair of a station and a group (MCCStaytimeUpdateBasedOnTput): no links here
        ASSERT_EQ(QZCmdUpdateMiracastMode(adapter, 1), STATUS_SUCCESS);
    }
    // The stay time last sent for the port of each role; 0 without such a port.
    const std::vector<std::pair<const char*, ULONG>> stayTimes = {
        {"MccCurrSTAStayTime", EXTSTA}, {"MccCurrGOStayTime", WFD_GO}, {"MccCurrGCStayTime", WFD_CLIENT}};
    for (const auto& [name, type] : stayTimes) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(ActOtherThan(type));
        if (type == EXTSTA) {
            // The station port, port 0, is always there: its own stay time is read.
            {
                qzl_test::MachinesHeld held(adapter);
                ASSERT_EQ(QZCmdUpdateStayTime(adapter, Port(0), 60000), STATUS_SUCCESS);
            }
            EXPECT_EQ(Get(name), 60000u);
            continue;
        }
        EXPECT_EQ(Get(name), 0u);
        ASSERT_NO_FATAL_FAILURE(ActAs(type));
        EXPECT_EQ(Get(name), 70000u);
    }
    // The throughput figures the 1 s periodic work keeps from each port's own traffic of the second,
    // with the throughput optimisation on; the clock stands still meanwhile, so that no other second
    // runs. The station's figure comes from the station port, port 0 (found by its type); the role
    // port serves a group owner, then a client (its mode changed on the running clock).
    ASSERT_EQ(adapter->RegistryBlock.HotspotMCCTputOptimization, 1);
    const std::vector<std::tuple<ULONG, LONG64, const char*>> seconds = {
        {EXTSTA, 1111, "MccCurrStaTputKbps"}, {WFD_GO, 2222, "MccCurrGOTputKbps"}, {WFD_CLIENT, 3333, "MccCurrGCTputKbps"}};
    for (const auto& [type, kbps, name] : seconds) {
        SCOPED_TRACE(name);
        if (type != EXTSTA) {
            ASSERT_NO_FATAL_FAILURE(ActAs(type));
        }
        kshim::host::ClockSetManual();
        ASSERT_TRUE(qzl_test::Settle());  // a second the clock started before has run
        MP_PORT* traffic = type == EXTSTA ? Port(0) : role;
        // The transmit path's count of the port's bytes (no traffic here).
        (void)InterlockedExchangeAdd64(&traffic->TrafficTxBytes, kbps * 125);
        MlmePeriodicExec1s(adapter);
        EXPECT_EQ(Get(name), static_cast<uint32_t>(kbps));
        kshim::host::ClockSetReal();
    }
    EXPECT_EQ(Get("MccCurrScenario"), 12u);
    EXPECT_EQ(Get("MccCurrMiraMode"), 1u);
    // The working reorder timer: the age-out time the reordering chose last when it armed a session's
    // timer (under the port's reorder lock, as the receive path arms it). A group owner's session takes
    // "GOAgeout" (50 ms) while the Miracast mode is 1 with the throughput optimisation on; a station's
    // takes "Ageout" (30 ms).
    ASSERT_NO_FATAL_FAILURE(ActAs(WFD_GO));
    const std::vector<std::pair<MP_PORT*, uint32_t>> ageouts = {{role, 50u}, {Port(0), 30u}};
    for (const auto& [port, ms] : ageouts) {
        SCOPED_TRACE(ms);
        PREORDER_SESSION session = &port->ReorderSessions[1];
        KIRQL irql;
        KeAcquireSpinLock(&port->Ba.ReorderLock, &irql);
        RxReorderArmAgeout(adapter, port, session);
        RxReorderDisarmAgeout(port, session);
        KeReleaseSpinLock(&port->Ba.ReorderLock, irql);
        EXPECT_EQ(Get("MiracastReorderTimer"), ms);
    }
}

// Without the throughput optimisation the multi-channel decisions send fixed quotas; the stay time
// last sent for a role is read back all the same.
TEST_F(Settings, TheStayTimeLastSentIsReadBackWithoutTheThroughputOptimisation)
{
    UpWithTwoPorts(0x3502);
    MP_ADAPTER* adapter = Adapter();
    ASSERT_EQ(adapter->RegistryBlock.HotspotMCCTputOptimization, 0);
    ASSERT_NO_FATAL_FAILURE(ActAs(WFD_GO));
    {
        qzl_test::MachinesHeld held(adapter);
        ASSERT_EQ(QZCmdUpdateStayTime(adapter, Port(1), 320000), STATUS_SUCCESS);
        ASSERT_EQ(QZCmdUpdateStayTime(adapter, Port(0), 30000), STATUS_SUCCESS);
    }
    EXPECT_EQ(Get("MccCurrGOStayTime"), 320000u);
    EXPECT_EQ(Get("MccCurrSTAStayTime"), 30000u);
    // The same quota again is sent again (only the optimisation holds back a quota already sent).
    {
        qzl_test::MachinesHeld held(adapter);
        EXPECT_EQ(QZCmdUpdateStayTime(adapter, Port(0), 30000), STATUS_SUCCESS);
    }
}

TEST_F(Settings, Config11AcSetsPortZerosVhtCapabilityBits)
{
    for (USHORT id : {0x3502, 0x3602}) {
        SCOPED_TRACE(id);
        SetConfig("DisableTxRxLdpc", 0x4);  // receive LDPC off, transmit LDPC on
        UpWithTwoPorts(id);
        MP_ADAPTER* adapter = Adapter();
        MP_PORT* port0 = Port(0);
        ASSERT_EQ(port0->Cfg.DisableTxRxLdpc, 0x4) << "port 0's configuration defaults";
        // The capability word and LDPC flags as the start left them: the setting sets and clears its
        // bits and keeps the others.
        const ULONG start = port0->Rlm.Vht.OwnCap.VhtCapInfo;
        const USHORT startLdpc = port0->Rlm.Vht.LdpcFlags;
        EXPECT_EQ(Set("Config_11AC", 0x3F), STATUS_SUCCESS);
        EXPECT_EQ(adapter->RegistryBlock.Config_11AC, 0x3Fu);
        EXPECT_EQ(Get("Config_11AC"), 0x3Fu);
        ULONG want = start | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 16);  // bit 0: 12, 13, 14, 16 set;
        want &= ~((1u << 15) | (1u << 17) | (1u << 18));                         // 15, 17, 18 clear
        want = (want & ~(0x7u << 8)) | (1u << 8);                                 // bit 3: 001 in bits 8 to 10
        USHORT ldpc = startLdpc;
        if (adapter->Cap.ChipRxLdpc == 1) {
            want &= ~(1u << 4);  // bit 5: the inverse of the control byte's bit 2
            ldpc &= static_cast<USHORT>(~0x2u);
        }
        EXPECT_EQ(port0->Rlm.Vht.OwnCap.VhtCapInfo, want);
        EXPECT_EQ(port0->Rlm.Vht.LdpcFlags, ldpc) << "bit 4 keeps transmit LDPC (control bit 3 clear)";

        const ULONG before = port0->Rlm.Vht.OwnCap.VhtCapInfo;
        EXPECT_EQ(Set("Config_11AC", 0), STATUS_SUCCESS);
        EXPECT_EQ(port0->Rlm.Vht.OwnCap.VhtCapInfo, before & ~(0x7Fu << 12) & ~(1u << 20) & ~(1u << 7) & ~(0x7u << 8));
        Down();
    }
}

}  // namespace
