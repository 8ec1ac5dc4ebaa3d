// Wake arming through the framework: the station adapter declares its wake and offload capabilities,
// the OS's wake sources and offloads reach the firmware when wake is armed (each generation's records),
// a wake packet is reported to the OS with its pattern id when wake is disarmed, and everything is
// removed again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bringup/bringup_support.h"
#include "Common/wowlan_recv.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/wake.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "support/chip_name.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kshim::host::PowerOffload;
using kshim::host::RsnRekeyOffload;
using kshim::host::SleepOptions;
using kshim::host::WakeReport;
using kshim::host::WakeSource;

uint32_t U32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// What the firmware received of wake-on-WLAN, one line per item: "pattern 4" (unified command 0x05
// tag 4) or "block 1" (the 176-byte block's tag), with the enable where the item carries one.
struct Received {
    std::string what;
    Bytes bytes;
};

class WakeArm : public bringup::BringUpTest, public ::testing::WithParamInterface<uint16_t> {
protected:
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(AddDevice(GetParam()));
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        netAdapter_ = kshim::host::NetAdaptersOf(device_->Handle()).back();
        Quiesce();
        firstItem_ = Items().size();
    }

    bool ThirdGen() const { return GetParam() == 0x3602; }

    // The wake items the firmware received since the start.
    std::vector<Received> Items()
    {
        Quiesce();
        std::vector<Received> out;
        if (ThirdGen()) {
            for (const auto& i : Ram().Unified().Record().wakeItems) {
                out.push_back({std::string(i.cmdId == 0x05 ? "suspend " : "offload ") + std::to_string(i.tag), i.value});
            }
        } else {
            for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
                if (c.cmdId == 0xED && c.extCmdId == 0x18) {
                    out.push_back({"block " + std::to_string(U32(c.payload, 0)), c.payload});
                }
            }
        }
        return std::vector<Received>(out.begin() + static_cast<std::ptrdiff_t>(std::min(firstItem_, out.size())),
                                     out.end());
    }

    static std::vector<std::string> Names(const std::vector<Received>& items)
    {
        std::vector<std::string> out;
        for (const Received& r : items) {
            out.push_back(r.what);
        }
        return out;
    }

    static WakeSource Bitmap(uint32_t id, size_t patternBytes, size_t maskBytes)
    {
        WakeSource s;
        s.type = NetWakeSourceTypeBitmapPattern;
        s.id = id;
        s.pattern.assign(patternBytes, 0);
        for (size_t i = 0; i < patternBytes; ++i) {
            s.pattern[i] = static_cast<uint8_t>(i + id);
        }
        s.pattern[12] = 0x08;
        s.pattern[13] = 0x00;
        s.mask.assign(maskBytes, 0xFF);
        return s;
    }

    NETADAPTER netAdapter_ = nullptr;
    size_t firstItem_ = 0;
};

TEST_P(WakeArm, TheStationAdapterDeclaresWhatItWakesOnAndOffloads)
{
    Start();
    kshim::host::WakeCapabilityRecord caps;
    ASSERT_TRUE(kshim::host::DescribeWakeCapabilities(netAdapter_, &caps));
    EXPECT_TRUE(caps.hasWifiWake && caps.wifiWake.WakeOnApAssociationLost && caps.wifiWake.WakeOnGtkHandshakeError &&
                caps.wifiWake.WakeOnFourWayHandshakeRequest && caps.wifiWake.WakeOnNloDiscovery);
    EXPECT_TRUE(caps.magicPacket);
    ASSERT_TRUE(caps.hasBitmap);
    EXPECT_TRUE(caps.bitmap.BitmapPattern);
    EXPECT_EQ(caps.bitmap.MaximumPatternCount, 22u);
    EXPECT_EQ(caps.bitmap.MaximumPatternSize, 128u);
    ASSERT_TRUE(caps.hasMediaChange);
    EXPECT_FALSE(caps.mediaChange.MediaConnect);
    EXPECT_TRUE(caps.mediaChange.MediaDisconnect);
    ASSERT_TRUE(caps.hasEapol);
    EXPECT_FALSE(caps.eapol.EapolPacket);
    ASSERT_TRUE(caps.hasArp && caps.hasNs && caps.hasRsnRekey);
    EXPECT_EQ(caps.arp.MaximumArpOffloadCount, 1u);
    EXPECT_EQ(caps.ns.MaximumNSOffloadCount, 2u);
    EXPECT_TRUE(caps.rsnRekey.RsnRekeyOffload);
}

TEST_P(WakeArm, ArmedSourcesAndOffloadsReachTheFirmwareAndAreRemovedAtDisarm)
{
    Start();
    WakeSource magic;
    magic.type = NetWakeSourceTypeMagicPacket;
    WakeSource disconnect;
    disconnect.type = NetWakeSourceTypeMediaChange;
    disconnect.mediaDisconnect = true;
    WakeSource connectOnly;
    connectOnly.type = NetWakeSourceTypeMediaChange;
    connectOnly.mediaConnect = true;
    WakeSource filter;
    filter.type = NetWakeSourceTypePacketFilterMatch;
    kshim::host::SetWakeSources(device_->Handle(), {magic, disconnect, connectOnly, filter, Bitmap(7, 60, 8)});
    PowerOffload arp;
    arp.type = NetPowerOffloadTypeArp;
    arp.id = 11;
    arp.hostIPv4 = {192, 168, 7, 20};
    arp.remoteIPv4 = {192, 168, 7, 1};
    PowerOffload ns;
    ns.type = NetPowerOffloadTypeNS;
    ns.id = 12;
    for (int i = 0; i < 16; ++i) {
        ns.targetIPv6[0][i] = static_cast<uint8_t>(0xA0 + i);
    }
    kshim::host::SetPowerOffloads(device_->Handle(), {arp, ns});
    // A 32-byte KCK is skipped (not a failure); the rekey of 16 bytes goes for the port's station entry.
    kshim::host::SetRsnRekeyOffloads(device_->Handle(), {{21, 5, Bytes(32, 1), Bytes(16, 2)}, {22, 5, Bytes(16, 1), Bytes(16, 2)}});

    MP_ADAPTER* a = Adapter();
    EXPECT_EQ(QZCxAddWowWakeupPattern(device_->Handle()), STATUS_SUCCESS);
    EXPECT_EQ(QZCxAddWowOffloadProtocol(device_->Handle()), STATUS_SUCCESS);
    EXPECT_EQ(a->Wake.WowPatternCount, 3);
    EXPECT_EQ(a->Wake.WowOffloadCount, 3);
    EXPECT_EQ(a->Wake.MagicPacketCount, 1u);
    EXPECT_EQ(a->Wake.WakeFeatureBits & (0x1u | 0x2u | 0x4u | 0x800u), 0x1u | 0x2u | 0x4u | 0x800u);
    EXPECT_EQ(a->Wake.OffloadProtocolBits, 0x1u | 0x2u | 0x4u);
    EXPECT_EQ(a->Wake.WowPatterns[2].Kind, 1u);
    EXPECT_EQ(a->Wake.WowPatterns[2].OsPatternId, 7u);
    EXPECT_EQ(a->Wake.WowOffloads[2].Kind, 3u);
    EXPECT_EQ(a->Wake.WowOffloads[2].OsOffloadId, 22u);
    EXPECT_EQ(a->Wake.WowOffloads[3].InUse, 0);

    std::vector<Received> items = Items();
    const std::vector<std::string> expected =
        ThirdGen() ? std::vector<std::string>{"suspend 4", "suspend 5", "offload 0", "offload 1", "offload 2"}
                   : std::vector<std::string>{"block 0", "block 1", "block 6", "block 2", "block 2", "block 3"};
    ASSERT_EQ(Names(items), expected);
    // The pattern's slot and OS bytes, and the ARP offload's host address.
    if (ThirdGen()) {
        EXPECT_EQ(items[0].bytes[1], 2);   // slot
        EXPECT_EQ(items[0].bytes[3], 60);  // pattern length
        EXPECT_EQ(Bytes(items[0].bytes.begin() + 21, items[0].bytes.begin() + 81), Bitmap(7, 60, 8).pattern);
        EXPECT_EQ(Bytes(items[2].bytes.begin() + 4, items[2].bytes.begin() + 8), (Bytes{192, 168, 7, 20}));
    } else {
        EXPECT_EQ(U32(items[1].bytes, 4), 2u);
        EXPECT_EQ(U32(items[1].bytes, 28), 60u);
        EXPECT_EQ(Bytes(items[1].bytes.begin() + 48, items[1].bytes.begin() + 108), Bitmap(7, 60, 8).pattern);
        EXPECT_EQ(Bytes(items[3].bytes.begin() + 32, items[3].bytes.begin() + 36), (Bytes{192, 168, 7, 20}));
    }
    // After the sources, the IP class filter: IPv4, on, without addresses or ports.
    if (ThirdGen()) {
        EXPECT_EQ(items[1].bytes[0], 2);
        EXPECT_EQ(items[1].bytes[1], 1);
    } else {
        EXPECT_EQ(U32(items[2].bytes, 4), 0u);
        EXPECT_EQ(U32(items[2].bytes, 8), 1u);
        EXPECT_EQ(U32(items[2].bytes, 24), 0u);
        EXPECT_EQ(U32(items[2].bytes, 28), 0u);
    }

    const size_t before = items.size();
    QZCxRemoveWowWakeupPattern(a);
    QZCxRemoveWowOffloadProtocol(a);
    EXPECT_EQ(a->Wake.WowPatternCount, 0);
    EXPECT_EQ(a->Wake.WowOffloadCount, 0);
    EXPECT_EQ(a->Wake.MagicPacketCount, 0u);
    EXPECT_EQ(a->Wake.OffloadProtocolBits, 0u);
    EXPECT_EQ(a->Wake.WakeFeatureBits & (0x1u | 0x2u | 0x4u | 0x800u), 0u);
    items = Items();
    const std::vector<Received> removed(items.begin() + static_cast<std::ptrdiff_t>(before), items.end());
    // Third generation: the pattern's removal, then ARP and NS off (the class filter and the magic
    // packet are feature bits only). Others: magic off, the pattern's removal, the filter off, ARP and
    // NS off.
    const std::vector<std::string> expectedRemoved =
        ThirdGen() ? std::vector<std::string>{"suspend 4", "offload 0", "offload 1"}
                   : std::vector<std::string>{"block 0", "block 1", "block 6", "block 2", "block 2"};
    ASSERT_EQ(Names(removed), expectedRemoved);
    const Received& nsOff = removed.back();
    if (ThirdGen()) {
        EXPECT_EQ(nsOff.bytes, Bytes(20, 0));
    } else {
        EXPECT_EQ(U32(nsOff.bytes, 4), 1u);  // IPv6
        EXPECT_EQ(U32(nsOff.bytes, 8), 0u);  // off
        EXPECT_EQ(Bytes(nsOff.bytes.begin() + 32, nsOff.bytes.begin() + 48), Bytes(16, 0));
    }
}

TEST_P(WakeArm, TwentyFivePatternsInstallTwentyAndOversizedOnesFail)
{
    Start();
    std::vector<WakeSource> sources;
    for (uint32_t id = 1; id <= 25; ++id) {
        sources.push_back(Bitmap(id, 40, 5));
    }
    kshim::host::SetWakeSources(device_->Handle(), sources);
    EXPECT_EQ(QZCxAddWowWakeupPattern(device_->Handle()), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->Wake.WowPatternCount, 20);
    QZCxRemoveWowWakeupPattern(Adapter());
    // A pattern longer than the 128 bytes declared, or a mask longer than 16, is refused.
    kshim::host::SetWakeSources(device_->Handle(), {Bitmap(1, 129, 17), Bitmap(2, 40, 17), Bitmap(3, 40, 5)});
    EXPECT_EQ(QZCxAddWowWakeupPattern(device_->Handle()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Adapter()->Wake.WowPatternCount, 1);
    EXPECT_EQ(Adapter()->Wake.WowPatterns[0].OsPatternId, 3u);
    QZCxRemoveWowWakeupPattern(Adapter());
}

// Each bitmap pattern the firmware took is written to the system event log ("Bitmap Pattern and
// Mask": the installed count, the mask and the pattern, each with its size); a refused one is not.
TEST_P(WakeArm, AnInstalledBitmapPatternGoesToTheEventLog)
{
    kshim::host::RegistrySetDword(std::string(bringup::kServiceKey) + "\\Parameters", "EnableSystemEventLog", 1);
    ASSERT_EQ(os_.Unload().clean, true);
    ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    Start();
    kshim::host::ErrorLogClear();
    const WakeSource pattern = Bitmap(7, 60, 8);
    kshim::host::SetWakeSources(device_->Handle(), {Bitmap(1, 129, 17), pattern});
    EXPECT_EQ(QZCxAddWowWakeupPattern(device_->Handle()), STATUS_UNSUCCESSFUL);
    std::vector<Bytes> records;
    for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
        if (e.errorCode == 0x400207D7) {
            records.push_back(e.dumpData);
        }
    }
    ASSERT_EQ(records.size(), 1u) << "the refused pattern is not logged";
    const Bytes& r = records[0];
    ASSERT_GE(r.size(), 153u);
    EXPECT_EQ(r[0], 1) << "installed patterns";
    EXPECT_EQ(U32(r, 1), 8u);
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 13), pattern.mask);
    EXPECT_EQ(Bytes(r.begin() + 13, r.begin() + 21), Bytes(8, 0));
    EXPECT_EQ(U32(r, 21), 60u);
    EXPECT_EQ(Bytes(r.begin() + 25, r.begin() + 85), pattern.pattern);
    QZCxRemoveWowWakeupPattern(Adapter());
}

// A pattern wake on the second generation: the receive path keeps the packet, the Wi-Fi service hears
// of it at once, and the NetAdapterCx report of the disarm carries the OS's pattern id and the packet.
TEST_P(WakeArm, AWakePacketIsReportedWithItsPatternIdAtDisarm)
{
    Start();
    kshim::host::SetWakeSources(device_->Handle(), {Bitmap(9, 60, 8)});
    PowerOffload arp;
    arp.type = NetPowerOffloadTypeArp;
    kshim::host::SetPowerOffloads(device_->Handle(), {arp});
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    (void)os_.Sleep(device_, sleep);
    MP_ADAPTER* a = Adapter();
    EXPECT_EQ(a->Wake.WowArmed, 1);
    EXPECT_EQ(a->Wake.WowPatternCount, 1);

    WAKE_BLOCK& w = a->Wake;
    w.WakeReason = 1;
    w.WakeSubReason = 1;
    w.WakePatternIndex = 0;
    Bytes frame(300);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_TRUE(WoWLANWakePacketProcess(a, frame.data(), static_cast<ULONG>(frame.size())));
    EXPECT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    const std::vector<WakeReport> reports = kshim::host::WakeReportsOf(netAdapter_);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, WakeReport::Kind::Packet);
    EXPECT_EQ(reports[0].patternId, 9u);
    EXPECT_EQ(reports[0].originalPacketSize, 300u);
    EXPECT_EQ(reports[0].packet, frame);
    EXPECT_EQ(w.WakePacketCopyLength, 0u);
    EXPECT_EQ(w.WowPatternCount, 0) << "disarm removes the patterns";
    EXPECT_EQ(w.WowOffloadCount, 0);
}

// Without a packet the reason code names the report; an unknown code leaves the record as it is.
TEST_P(WakeArm, WakeReasonCodesRowByRow)
{
    Start();
    MP_ADAPTER* a = Adapter();
    struct Row {
        uint32_t code;
        bool reported;
        WakeReport::Kind kind;
        int value;
    } rows[] = {
        {0x1000, true, WakeReport::Kind::Wifi, 1},
        {0x1001, true, WakeReport::Kind::Wifi, 2},
        {0x1002, true, WakeReport::Kind::Wifi, 3},
        {2, true, WakeReport::Kind::MediaChange, MediaConnectStateDisconnected},
        {0x2000, false, WakeReport::Kind::Wifi, 0},
    };
    size_t count = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // The wake-reason step of the resume fills the record from the firmware's reason; each row
        // hands the report its code as input.
        a->Wake.Report.Class = 0;
        a->Wake.Report.Code = r.code;
        QZCxIndicateWowWakeReasonToNetAdapterCx(a, a->PortList[0]);
        const std::vector<WakeReport> reports = kshim::host::WakeReportsOf(netAdapter_);
        ASSERT_EQ(reports.size(), count + (r.reported ? 1 : 0));
        if (!r.reported) {
            EXPECT_EQ(a->Wake.Report.Code, r.code) << "left unchanged";
            continue;
        }
        ++count;
        EXPECT_EQ(reports.back().kind, r.kind);
        EXPECT_EQ(r.kind == WakeReport::Kind::Wifi ? static_cast<int>(reports.back().wifiReason)
                                                    : static_cast<int>(reports.back().mediaState),
                  r.value);
        EXPECT_EQ(a->Wake.Report.Code, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, WakeArm, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), qzltest::ChipName);

}  // namespace
