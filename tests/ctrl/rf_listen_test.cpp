// The control tool's 6 GHz listen (one neighbour record for the targeted 6 GHz scans) and its RF test
// scan for one SSID.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Common/mlme/mlmesync_types.h"
#include "request_helpers.h"
#include "private_request_fixture.h"
#include "kshim/host/control.h"
#include "kshim/host/wifi_service.h"
#include "support/eventually.h"

namespace {

using namespace ctrltest;

constexpr ULONG kListen6GAP = 0x0FFFC20B;
constexpr ULONG kRf = 0xFFFCF016;

class RfAndListen : public PrivateRequestTest {
protected:
    // The adapter's 6 GHz listen conditions that the driver's own steps can meet: the chip's 6 GHz
    // capability from its capability answer, and Japan's channel table (the country request), which has
    // 5 GHz channel 36 and, with 6 GHz on, 6 GHz channel 37.
    void Ready()
    {
        MP_ADAPTER* a = Adapter();
        ASSERT_EQ(a->RegistryBlock.Config_6G, 0x41u) << "the configuration the start read";
        ASSERT_EQ(a->Chip6GhzCapable, 1) << "the chip's capability answer";
        const std::vector<uint8_t> table = SetCountry("JP");
        ASSERT_EQ(table.size(), 58u);
        ASSERT_EQ(table[14], 36);
        ASSERT_EQ(table[34 + 9], 37);
    }
    std::vector<NEIGHBOR_AP_INFO> Records()
    {
        std::vector<NEIGHBOR_AP_INFO> out;
        NEIGHBOR_AP_INFO_LIST& list = Adapter()->NeighborApList;
        for (PLIST_ENTRY l = list.Head.Flink; l != &list.Head; l = l->Flink) {
            out.push_back(*CONTAINING_RECORD(l, NEIGHBOR_AP_INFO, Link));
        }
        return out;
    }
};

// The listen also needs port 0's 6 GHz byte, which no step of the driver sets: the request is taken
// and answered, and the neighbour list stays as it was.
TEST_F(RfAndListen, TheListenIsTakenButPlacesNothingWithoutPort0s6GhzByte)
{
    SetConfig("Config_6G", 0x41);
    Up(0x3602);  // a chip whose capability answer has 6 GHz
    ASSERT_NO_FATAL_FAILURE(Ready());
    DeviceControlRequest on = Request(kListen6GAP, Bytes{1, 37, 0, 0});
    EXPECT_EQ(on.Status(), STATUS_SUCCESS);
    EXPECT_EQ(on.Information(), 4u);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(Adapter()->NeighborApList.PrivateRequest, 0);
    EXPECT_EQ(Request(kListen6GAP, Bytes{0, 0, 0, 0}).Status(), STATUS_SUCCESS);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(Request(kListen6GAP, Bytes{1, 37, 0}).Status(), kOverflow);
}

// A network that is not on the air: four scans for its SSID, then the failure; the running marks are
// cleared. The SSID text needs no terminator inside its 32 bytes.
TEST_F(RfAndListen, TheRfTestScansFourTimesForANetworkThatIsNotThere)
{
    Up(0x3502);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    Quiesce();
    const size_t before = LegacyCommandsOf(Ram(), 0x03).size();
    Bytes record(68, 0);
    std::memset(record.data() + 4, 'q', 32);  // 32 characters, no terminator: the BSSID answer follows
    record[36] = 0xEE;
    record[63] = 1;  // 2.4 GHz
    DeviceControlRequest r = Request(kRf, record);
    EXPECT_EQ(r.Status(), STATUS_UNSUCCESSFUL);
    Quiesce();
    const std::vector<sim::fw::LegacyCommand> scans = LegacyCommandsOf(Ram(), 0x03);
    ASSERT_EQ(scans.size(), before + 4);
    const std::string ssid(32, 'q');
    for (size_t i = before; i < scans.size(); ++i) {
        const std::vector<uint8_t>& p = scans[i].payload;
        EXPECT_NE(std::search(p.begin(), p.end(), ssid.begin(), ssid.end()), p.end()) << "the SSID goes out";
    }
    EXPECT_EQ(Adapter()->Mlme.Scan.RfTestMode, 0);
    EXPECT_EQ(Adapter()->PortList[0]->Mlme.SyncMachine.CurrState, 0u) << "port 0's sync machine back to idle";

    // Each scan: type 1, one SSID; the channel set of the record's band: 1 -> 1, 2 -> 2,
    // 3 -> 8 (no channel list), any other -> 0.
    for (const auto& [band, channelSet] : {std::pair<uint8_t, uint8_t>{1, 1}, {2, 2}, {3, 8}, {9, 0}}) {
        SCOPED_TRACE(static_cast<int>(band));
        const size_t first = LegacyCommandsOf(Ram(), 0x03).size();
        record[63] = band;
        EXPECT_EQ(Request(kRf, record).Status(), STATUS_UNSUCCESSFUL);
        Quiesce();
        const std::vector<sim::fw::LegacyCommand> sent = LegacyCommandsOf(Ram(), 0x03);
        ASSERT_EQ(sent.size(), first + 4);
        for (size_t i = first; i < sent.size(); ++i) {
            const std::vector<uint8_t>& p = sent[i].payload;
            ASSERT_GT(p.size(), 159u);
            EXPECT_EQ(p[2], 1) << "scan type";
            EXPECT_EQ(p[4], 1) << "one SSID";
            EXPECT_EQ(p[158], channelSet) << "channel set";
            EXPECT_EQ(p[159], 0) << "no channel list";
        }
    }

    Put32(record, 0, 1);
    EXPECT_EQ(Request(kRf, record).Status(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Request(kRf, Bytes(69)).Status(), kOverflow);
}

// A firmware that never reports the end of the scan: 101 waits of 100 ms, then the failure, and no
// further attempt.
TEST_F(RfAndListen, ANeverEndingScanEndsTheRfTestAfterItsWaitBudget)
{
    Up(0x3502);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    Quiesce();
    const size_t before = LegacyCommandsOf(Ram(), 0x03).size();
    Ram().Scan().WithholdScanDone(true);
    Bytes record(68, 0);
    std::memcpy(record.data() + 4, "nowhere", 7);
    record[63] = 1;
    const int64_t sent = kshim::host::ClockNow();
    EXPECT_EQ(Request(kRf, record).Status(), STATUS_UNSUCCESSFUL);
    const int64_t waited = kshim::host::ClockNow() - sent;
    Ram().Scan().WithholdScanDone(false);
    Quiesce();
    EXPECT_EQ(LegacyCommandsOf(Ram(), 0x03).size(), before + 1) << "a time-out ends all attempts";
    EXPECT_GE(waited, 101 * 100 * 10000LL) << "101 waits of 100 ms";
    EXPECT_LT(waited, 102 * 100 * 10000LL);
}

// An RF test scan while the OS's scan runs: the firmware is told to cancel that scan (legacy command
// 0x1B) before it gets the RF test's own scan request (0x03).
TEST_F(RfAndListen, AnRfTestScanDuringTheOsScanCancelsThatScanFirst)
{
    Up(0x3502);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    Quiesce();
    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    const size_t scansBefore = LegacyCommandsOf(Ram(), 0x03).size();
    ASSERT_EQ(wifi.StartScan(scan), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return LegacyCommandsOf(Ram(), 0x03).size() > scansBefore; }));
    ASSERT_TRUE(wifi.ScanRunning());
    const size_t from = Ram().RamCommands().size();
    Bytes record(68, 0);
    std::memcpy(record.data() + 4, "elsewhere", 9);
    record[63] = 1;  // 2.4 GHz
    (void)Request(kRf, record);
    Quiesce();
    std::vector<uint8_t> order;
    const auto& commands = Ram().RamCommands();
    for (size_t i = from; i < commands.size(); ++i) {
        if (commands[i].cmdId == 0x1B || commands[i].cmdId == 0x03) {
            order.push_back(commands[i].cmdId);
        }
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], 0x1B) << "the OS's scan cancelled first";
    EXPECT_EQ(order[1], 0x03) << "then the RF test's scan";
    (void)wifi.WaitScanComplete();
}

// The OS's scan while an RF test scans: the scan task is completed at once with status 0 and its scan
// never reaches the firmware; the RF test goes on with its own scans. Time stands while the RF test
// waits for its first scan's end, so the OS's scan comes in the middle of it.
TEST_F(RfAndListen, TheOsScanDuringAnRfTestEndsAtOnceWithoutAScan)
{
    Up(0x3502);
    ASSERT_NO_FATAL_FAILURE(CreateStationAdapter(os_, device_));
    Quiesce();
    auto scansFor = [&](const std::string& ssid) {
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : LegacyCommandsOf(Ram(), 0x03)) {
            n += std::search(c.payload.begin(), c.payload.end(), ssid.begin(), ssid.end()) != c.payload.end();
        }
        return n;
    };
    // Time moves again whatever this test saw, so that the RF test can end.
    struct Restart {
        ~Restart() { kshim::host::ClockSetAuto(); }
    } restart;
    kshim::host::ClockSetManual();
    Bytes record(68, 0);
    std::memcpy(record.data() + 4, "elsewhere", 9);
    record[63] = 1;  // 2.4 GHz
    Bytes input(4);
    Put32(input, 0, kRf);
    DeviceControlRequest rf = os_.SendDeviceControl(kControlLink, kPrivateRequestCode, input, record.size(), record);
    ASSERT_TRUE(qzl_test::Eventually([&] { return scansFor("elsewhere") == 1; }));
    ASSERT_FALSE(rf.Wait(0)) << "the RF test still runs";

    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    scan.ssids = {{'h', 'o', 'm', 'e'}};
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    (void)wifi.StartScan(scan);
    const bool endedAtOnce = wifi.WaitScanComplete();
    Quiesce();
    const size_t osScans = scansFor("home");
    kshim::host::ClockSetAuto();
    EXPECT_TRUE(endedAtOnce) << "the OS's scan ended while time stood";
    EXPECT_EQ(static_cast<uint32_t>(wifi.LastScanStatus()), 0u);
    EXPECT_EQ(osScans, 0u) << "the OS's scan never reached the firmware";

    ASSERT_TRUE(rf.Wait());
    EXPECT_EQ(rf.Status(), STATUS_UNSUCCESSFUL) << "the network is not on the air";
    if (!endedAtOnce) {
        (void)wifi.WaitScanComplete();
    }
}

}  // namespace
