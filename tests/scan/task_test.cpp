// The OS's scan task on a started third-generation device, through the OS's Wi-Fi service: a scan
// while the radio is off ends at once with the radio-off status and puts nothing on the firmware's
// command ring; a running scan reaches the firmware as a scan command carrying the OS's SSID, and the
// OS's abort ends the task and sends the firmware the scan cancel; a sleep while the scan runs ends it
// as aborted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/mlme/mlme.h"
#include "kshim/host/wifi_service.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "support/eventually.h"
#include "wdi_tasks/wdi_support.h"

namespace {

constexpr uint16_t kUniScan = 0x16;

class ScanTask : public wdi_test::WdiTest {
protected:
    // The unified scan commands the firmware took, in order (their payloads).
    std::vector<std::vector<uint8_t>> ScanCommands()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (e.unified && e.unifiedCommand && e.unifiedCommand->cmdId == kUniScan) {
                out.push_back(e.unifiedCommand->payload);
            }
        }
        return out;
    }

    // Waits until the firmware took `count` scan commands (the tests' one wait on the simulation).
    bool WaitScanCommands(size_t count)
    {
        return qzl_test::Eventually([&] { return ScanCommands().size() >= count; });
    }

    // The OS's station adapter on port 0, on a quiet device.
    void CreateStation()
    {
        Quiesce();
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        Quiesce();
    }

    static bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
    {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    }
};

TEST_F(ScanTask, AScanWhileTheRadioIsOffEndsAtOnceWithTheRadioOffStatus)
{
    Quiesce();
    const size_t before = ScanCommands().size();
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_RADIO_OFF, "test");
    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    scan.ssids = {{'h', 'o', 'm', 'e'}};
    (void)wifi.StartScan(scan);
    ASSERT_TRUE(wifi.WaitScanComplete());
    EXPECT_EQ(static_cast<uint32_t>(wifi.LastScanStatus()), 0xC0232002u);
    Quiesce();
    EXPECT_EQ(ScanCommands().size(), before) << "no scan reached the firmware";
    AdapterClearFlag(Adapter(), ADAPTER_FLAG_RADIO_OFF, "test");
}

TEST_F(ScanTask, TheScanReachesTheFirmwareAndAnAbortEndsTheTask)
{
    Quiesce();
    // The OS's station adapter on port 0: its creation binds port 0 to BSS index 0.
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Quiesce();
    MP_PORT* port0 = Adapter()->PortList[0];
    ASSERT_NE(port0, nullptr);
    ASSERT_EQ(port0->BssIndex, 0);
    ASSERT_EQ(Adapter()->BssIndexSlots[0].InUse, 1);
    ASSERT_EQ(Adapter()->BssIndexSlots[0].Port, port0);
    const size_t before = ScanCommands().size();
    const size_t abortsBefore = Ram().Scan().Record().aborts.size();
    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    scan.ssids = {{'h', 'i', 'd', 'd', 'e', 'n', '-', 'n', 'e', 't'}};
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}, {kshim::host::kWdiBand5G, {36}}};
    ASSERT_EQ(wifi.StartScan(scan), STATUS_SUCCESS);
    if (!WaitScanCommands(before + 1)) {
        for (const auto& r : kshim::host::TraceSnapshot()) {
            if (r.text.find("scan") != std::string::npos || r.text.find("Scan") != std::string::npos) {
                ADD_FAILURE() << r.text;
            }
        }
        FAIL();
    }
    EXPECT_TRUE(Contains(ScanCommands()[before], "hidden-net")) << "the directed scan carries the OS's SSID";
    // The driver marks the adapter scanning once its scan command is on its way; an abort before that
    // finds no scan in the firmware to cancel.
    ASSERT_TRUE(qzl_test::Eventually([&] { return AdapterTestFlags(Adapter(), ADAPTER_FLAG_SCANNING); }));
    EXPECT_TRUE(wifi.ScanRunning());
    EXPECT_EQ(wifi.AbortScan(), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitScanComplete());
    EXPECT_FALSE(wifi.ScanRunning());
    // The abort reaches the firmware as a scan cancel even when the MLME thread ends the scan first.
    EXPECT_TRUE(WaitScanCommands(before + 2)) << "the firmware was told to cancel the scan";
    EXPECT_TRUE(qzl_test::Eventually([&] { return Ram().Scan().Record().aborts.size() > abortsBefore; }))
        << "the firmware's scan engine took the cancel";
    Quiesce();
}

// A scan on any port but port 0 ends at once with success and reaches no firmware: the OS's
// completion names the port it asked on.
TEST_F(ScanTask, AScanOffPortZeroEndsAtOnceWithSuccess)
{
    Quiesce();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    // The Wi-Fi Direct device's port, whose own discovery scans do reach the firmware.
    ASSERT_EQ(os_.CreateWifiDirectDevice(device_, 2), STATUS_SUCCESS);
    Quiesce();
    const size_t before = ScanCommands().size();
    const uint64_t from = kshim::host::WifiIndicationsEnd();
    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    scan.portId = 2;
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    const int64_t asked = kshim::host::ClockNow();
    (void)wifi.StartScan(scan);
    ASSERT_TRUE(wifi.WaitScanComplete());
    EXPECT_EQ(static_cast<uint32_t>(wifi.LastScanStatus()), 0u);
    uint64_t place = from;
    std::vector<uint16_t> ports;
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndicationsFrom(&place)) {
        if (i.code == kshim::host::kWdiIndicationScanComplete) {
            ports.push_back(i.PortId());
            // At once: well before the 9 s time-out that ends a scan the firmware never ran.
            EXPECT_LT(i.time - asked, 1000 * 10000);
        }
    }
    EXPECT_EQ(ports, std::vector<uint16_t>{2});
    Quiesce();
    EXPECT_EQ(ScanCommands().size(), before) << "no scan reached the firmware";
    EXPECT_FALSE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_OS_SCAN)) << "the OS scan ended with its indication";
}

// The channel fields the sync machine scans by, as the OS's lists fill them: a band list of 200
// channels gives 118 entries (band 1 for WDI band 1, band 2 for WDI band 2, the channel's low byte);
// a 6 GHz list of 6 targets gives the first 4 as {band 3, channel} entries of a targeted scan.
TEST_F(ScanTask, TheOsListsFillAtMost118ChannelsAndFourSixGhzTargets)
{
    Quiesce();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Quiesce();
    const MLME_SCAN_REQ& request = Adapter()->Mlme.ScanRequest;
    struct Row {
        const char* what;
        std::vector<kshim::host::ScanBandChannels> bands;
        std::vector<kshim::host::ScanSixGhzTarget> sixGhz;
        unsigned count, type;
        std::vector<std::pair<unsigned, unsigned>> first;  // {band, channel} of the first entries
    };
    std::vector<uint32_t> many;
    for (uint32_t c = 0; c < 200; ++c) {
        many.push_back(0x100 + 1 + c % 13);
    }
    std::vector<kshim::host::ScanSixGhzTarget> six;
    for (uint8_t i = 0; i < 6; ++i) {
        six.push_back({{0x02, 0, 0, 0, 0x66, i}, static_cast<uint8_t>(1 + 4 * i)});
    }
    const Row rows[] = {
        {"200 channels", {{kshim::host::kWdiBand2G, many}}, {}, 118, 4, {{1, 1}, {1, 2}}},
        {"two bands", {{kshim::host::kWdiBand5G, {36}}, {kshim::host::kWdiBand2G, {6}}}, {}, 2, 4, {{2, 36}, {1, 6}}},
        {"six 6 GHz targets", {}, six, 4, 8, {{3, 1}, {3, 5}, {3, 9}, {3, 13}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        kshim::host::WifiService wifi(os_, device_);
        kshim::host::ScanParameters scan;
        scan.bands = r.bands;
        scan.sixGhz = r.sixGhz;
        const size_t before = ScanCommands().size();
        ASSERT_EQ(wifi.StartScan(scan), STATUS_SUCCESS);
        // The request is read once its scan command has reached the firmware: the MLME thread filled
        // it before sending, and the command's hand-over orders that fill before this read.
        ASSERT_TRUE(WaitScanCommands(before + 1));
        EXPECT_EQ(request.ChannelCount, r.count);
        EXPECT_EQ(request.ChannelType, r.type);
        for (size_t i = 0; i < r.first.size(); ++i) {
            EXPECT_EQ(request.Channels[i].Band, r.first[i].first) << i;
            EXPECT_EQ(request.Channels[i].Channel, r.first[i].second) << i;
        }
        // Each scan runs to its end (an abort could overtake the queued request): the next row's
        // request must not find this scan, or its follow-up, still running.
        ASSERT_TRUE(wifi.WaitScanComplete(30000));
        Quiesce();
        ASSERT_TRUE(qzl_test::Eventually([&] { return !AdapterTestFlags(Adapter(), ADAPTER_FLAG_SCANNING); }));
    }
}

// The OS's targeted 6 GHz scan of six access points on the unified firmware: the scan command carries
// the BSSID list (flag bit 3 of the basic tag), four BSSID tags each with its access point's address and
// channel, and a channel tag of type 4 listing the four targets' channels in band 3. The same every
// time the OS asks.
TEST_F(ScanTask, ASixGhzTargetedScanCarriesItsBssidsAndTheirChannels)
{
    ASSERT_NO_FATAL_FAILURE(CreateStation());
    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    const uint8_t channels[6] = {5, 21, 37, 53, 69, 85};
    for (uint8_t i = 0; i < 6; ++i) {
        scan.sixGhz.push_back({{0x02, 0x66, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x10 + i)}, channels[i]});
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t before = ScanCommands().size();
        ASSERT_EQ(wifi.StartScan(scan), STATUS_SUCCESS);
        ASSERT_TRUE(WaitScanCommands(before + 1));
        const std::vector<uint8_t> payload = ScanCommands()[before];
        ASSERT_TRUE(wifi.WaitScanComplete());
        Quiesce();
        // The tags after the 4-byte fixed part: u16 tag, u16 length (with its header), the value.
        std::vector<std::vector<uint8_t>> bssidTags;
        std::vector<uint8_t> basic;
        std::vector<uint8_t> channelTag;
        for (size_t at = 4; at + 4 <= payload.size();) {
            const uint16_t tag = static_cast<uint16_t>(payload[at] | payload[at + 1] << 8);
            const uint16_t length = static_cast<uint16_t>(payload[at + 2] | payload[at + 3] << 8);
            ASSERT_GE(length, 4u);
            ASSERT_LE(at + length, payload.size());
            const std::vector<uint8_t> value(payload.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                             payload.begin() + static_cast<std::ptrdiff_t>(at + length));
            if (tag == 0x01) {
                basic = value;
            } else if (tag == 0x0B) {
                bssidTags.push_back(value);
            } else if (tag == 0x0C) {
                channelTag = value;
            }
            at += length;
        }
        ASSERT_GE(basic.size(), 3u);
        EXPECT_EQ(basic[2] & 0x08, 0x08) << "the BSSID list is present";
        ASSERT_EQ(bssidTags.size(), 4u);
        for (uint8_t i = 0; i < 4; ++i) {
            const std::vector<uint8_t> expected = {0x02, 0x66, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x10 + i),
                                                   channels[i], 0x00, 0x00, 0x00, 0x00, 0x00};
            EXPECT_EQ(bssidTags[i], expected) << "BSSID tag " << static_cast<int>(i);
        }
        ASSERT_EQ(channelTag.size(), 12u);  // 8 + 2 x 4, padded to 4
        EXPECT_EQ(channelTag[0], 4) << "channel type";
        EXPECT_EQ(channelTag[1], 4) << "channel count";
        for (uint8_t i = 0; i < 4; ++i) {
            EXPECT_EQ(channelTag[4 + 2 * i], 3) << "band of channel " << static_cast<int>(i);
            EXPECT_EQ(channelTag[5 + 2 * i], channels[i]);
        }
    }
}

// The system sleeps while the OS's scan runs: the station's machines restart on the way down and the
// scan the OS was owed ends, once, as aborted (0xC001000C), not as a scan that found what it found.
TEST_F(ScanTask, ASleepWhileTheScanRunsEndsTheScanAsAborted)
{
    Quiesce();
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    Quiesce();
    const size_t before = ScanCommands().size();
    kshim::host::WifiService wifi(os_, device_);
    kshim::host::ScanParameters scan;
    scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
    ASSERT_EQ(wifi.StartScan(scan), STATUS_SUCCESS);
    ASSERT_TRUE(WaitScanCommands(before + 1));
    ASSERT_TRUE(wifi.ScanRunning());
    const size_t indicationsFrom = kshim::host::WifiIndications().size();
    kshim::host::SleepOptions sleep;
    sleep.wake = kshim::host::SleepOptions::Wake::DoNotArm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitScanComplete());
    EXPECT_EQ(static_cast<uint32_t>(wifi.LastScanStatus()), 0xC001000Cu);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    Quiesce();
    size_t completions = 0;
    const std::vector<kshim::host::WdiIndication> all = kshim::host::WifiIndications();
    for (size_t i = indicationsFrom; i < all.size(); ++i) {
        completions += all[i].code == kshim::host::kWdiIndicationScanComplete ? 1 : 0;
    }
    EXPECT_EQ(completions, 1u) << "one completion for the scan";
}

}  // namespace
