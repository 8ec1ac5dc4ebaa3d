// The control tool's in-chip logging switch (and the driver's own dynamic logging), and the sniffer:
// what the firmware is told by generation, the monitor mode's band and width codes, and the counters.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "fw/unified_ram.h"
#include "Common/fwdump.h"
#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/wait.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "Common/common.h"
#include "Common/fwsettings.h"
#include "request_helpers.h"
#include "private_request_fixture.h"
#include "support/eventually.h"
#include "chip/rx_build.h"

namespace {

using namespace ctrltest;

constexpr ULONG kSetIcs = 0xFFFCF104;
constexpr ULONG kSniffer = 0xFFFCF01C;

// The 80-byte ICS record: mode, on/off, two bytes, the selector and value with six more bytes, a u32
// and a u16.
Bytes IcsRecord(uint8_t mode, uint8_t on, uint16_t selector, uint16_t value = 0)
{
    Bytes b(80, 0);
    b[0] = mode;
    b[1] = on;
    b[2] = 0x21;
    b[3] = 0x22;
    b[4] = static_cast<uint8_t>(selector);
    b[5] = static_cast<uint8_t>(selector >> 8);
    b[6] = static_cast<uint8_t>(value);
    b[7] = static_cast<uint8_t>(value >> 8);
    for (size_t i = 8; i < 12; ++i) {
        b[i] = static_cast<uint8_t>(0x30 + i);
    }
    Put32(b, 12, 0x44434241);
    b[16] = 0x51;
    b[17] = 0x52;
    return b;
}

// The sniffer record: operation, band at 5, channel at 8, bandwidth at 12.
Bytes SnifferRecord(uint32_t operation, uint8_t band = 0, uint32_t channel = 0, uint8_t bandwidth = 0)
{
    Bytes b(28, 0);
    Put32(b, 0, operation);
    b[5] = band;
    Put32(b, 8, channel);
    b[12] = bandwidth;
    return b;
}

class IcsAndSniffer : public PrivateRequestTest {
protected:
    // The legacy commands of this id the firmware took, in order.
    std::vector<sim::fw::LegacyCommand> Commands(uint8_t id)
    {
        Quiesce();
        return LegacyCommandsOf(Ram(), id);
    }
    FW_DUMP_BLOCK& Dump() { return Adapter()->FwDump; }
};

TEST_F(IcsAndSniffer, TheIcsSwitchSetsItsLogsAndTellsTheSecondGeneration)
{
    Up(0x3502);
    struct Case {
        uint8_t mode, on;
        uint16_t selector;
        uint8_t first, second, dynamic;  // the switches afterwards
        uint8_t extended;                // the command's extended id
    };
    const Case cases[] = {
        {2, 1, 2, 1, 1, 0, 0}, {3, 1, 3, 1, 1, 1, 4}, {2, 0, 0, 0, 1, 1, 0},
        {2, 0, 2, 0, 0, 1, 0}, {2, 7, 1, 0, 0, 1, 0}, {3, 0, 9, 0, 0, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " on " << int(c.on) << " selector " << c.selector);
        const size_t before = Commands(0x93).size();
        DeviceControlRequest r = Request(kSetIcs, IcsRecord(c.mode, c.on, c.selector, 0x0605));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 80u);
        EXPECT_EQ(Dump().IcsLogging[0], c.first);
        EXPECT_EQ(Dump().IcsLogging[1], c.second);
        EXPECT_EQ(Dump().IcsLoggingDynamic, c.dynamic);
        std::vector<sim::fw::LegacyCommand> sent = Commands(0x93);
        ASSERT_EQ(sent.size(), before + 1);
        const sim::fw::LegacyCommand& cmd = sent.back();
        EXPECT_EQ(cmd.setQuery, 1);
        EXPECT_EQ(cmd.extCmdId, c.extended);
        ASSERT_EQ(cmd.payload.size(), 84u);
        Bytes expected(84, 0);
        expected[1] = c.on;
        expected[4] = c.mode;
        expected[5] = 0x21;
        expected[6] = 0x22;
        expected[8] = static_cast<uint8_t>(c.selector);
        expected[9] = static_cast<uint8_t>(c.selector >> 8);
        expected[10] = 0x05;
        expected[11] = 0x06;
        for (size_t i = 12; i < 16; ++i) {
            expected[i] = static_cast<uint8_t>(0x30 + i - 4);
        }
        Put32(expected, 16, 0x44434241);
        expected[20] = 0x51;
        expected[21] = 0x52;
        EXPECT_EQ(cmd.payload, expected);
    }
    // Modes other than 2 and 3 change nothing and send nothing.
    const size_t before = Commands(0x93).size();
    EXPECT_EQ(Request(kSetIcs, IcsRecord(1, 1, 2)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Commands(0x93).size(), before);
    EXPECT_EQ(Dump().IcsLogging[0], 0);
    DeviceControlRequest shortRecord = Request(kSetIcs, Bytes(79));
    EXPECT_EQ(shortRecord.Status(), kOverflow);
    EXPECT_EQ(shortRecord.Information(), 80u);
}

// The last switch turned off stops the logger: the ICS thread closes the log file.
TEST_F(IcsAndSniffer, TurningTheLastLogOffClosesTheIcsLogFile)
{
    Up(0x3502);
    const UCHAR open = 1;
    ASSERT_EQ(QZEnqueueIcsCmd(Adapter(), Adapter()->PortList[0], 0x80000001, &open, 1), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && Dump().IcsLogOpen == 1; }));
    ASSERT_EQ(Request(kSetIcs, IcsRecord(2, 1, 2)).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Request(kSetIcs, IcsRecord(3, 1, 3)).Status(), STATUS_SUCCESS);  // the dynamic log on
    ASSERT_EQ(Dump().IcsLoggingDynamic, 1);
    ASSERT_EQ(Request(kSetIcs, IcsRecord(2, 0, 2)).Status(), STATUS_SUCCESS);
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Dump().IcsLogOpen, 1) << "the dynamic log still runs";
    ASSERT_EQ(Request(kSetIcs, IcsRecord(3, 0, 3)).Status(), STATUS_SUCCESS);
    EXPECT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && Dump().IcsLogOpen == 0; }));
}

// A removal while the ICS thread still has log packets to write. The receive path's log intake posts a
// packet numbered 0, 1, 2, ... at a time; the thread is caught at its queue with packets still queued
// (the test holds the queue's lock, as a poster holds it), and the removal runs meanwhile. The log's
// close waits behind the queued packets at that lock, and once it is let go the closed log holds every
// packet posted, in order, and no file is left open.
TEST_F(IcsAndSniffer, TheRemovalClosesTheIcsLogAfterEveryPacketPostedBeforeIt)
{
    Up(0x3502);
    ASSERT_EQ(Request(kSetIcs, IcsRecord(2, 1, 2)).Status(), STATUS_SUCCESS);  // both logs on
    MP_ADAPTER* a = Adapter();
    USHORT posted = 0;
    auto post = [&] {
        UCHAR packet[8] = {8, 0, static_cast<UCHAR>(posted), static_cast<UCHAR>(posted >> 8), 0x49, 0x43, 0x53, 0x21};
        EXPECT_EQ(ProcessIcsLog(a, packet, sizeof(packet)), STATUS_SUCCESS) << posted;
        ++posted;
    };
    post();  // the first one opens the log
    ASSERT_TRUE(qzl_test::Eventually([&] { return qzl_test::Settle() && ReadOnce(Dump().IcsLogOpen) == 1; }));
    COMMAND_QUEUE& queue = a->Cmd.IcsQueue;
    KIRQL irql = PASSIVE_LEVEL;
    ULONG queued = 0;
    // A burst the thread wrote whole before the lock was taken is followed by another.
    for (int burst = 0; burst < 20 && queued == 0; ++burst) {
        for (int i = 0; i < 24; ++i) {
            post();
        }
        KeAcquireSpinLock(&queue.Lock, &irql);
        queued = queue.Count;
        if (queued == 0) {
            KeReleaseSpinLock(&queue.Lock, irql);
        }
    }
    ASSERT_GT(queued, 0u) << "the thread kept up with every burst";
    EXPECT_TRUE(kshim::host::WaitBlockedAt("spin lock", 1)) << "the thread comes back for the next packet";
    // The removal runs on a thread of the simulation; this one waits for it in the stand-in's waits, so
    // that the clock moves for the removal's own waits.
    std::atomic<bool> removed{false};
    kshim::host::SimThread removal([&] {
        os_.Remove(device_);
        removed.store(true);
    });
    EXPECT_TRUE(kshim::host::WaitBlockedAt("spin lock", 2)) << "the removal's close queues behind them";
    KeReleaseSpinLock(&queue.Lock, irql);
    EXPECT_TRUE(qzl_test::Eventually([&] { return removed.load(); }, 30000));
    removal.Join();
    device_ = nullptr;
    EXPECT_EQ(kshim::host::FilesOpenHandles(), 0u);
    // The log: records of a 16-byte header (magic, type at 12, body length at 14) and the body; the
    // packets' records are type 12, their body the packet.
    Bytes log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("IcsLog_", 0) == 0) {
            auto bytes = kshim::host::FilesRead("\\SystemRoot\\System32\\drivers\\" + name);
            ASSERT_TRUE(bytes.has_value()) << name;
            log.assign(bytes->begin(), bytes->end());
        }
    }
    std::vector<USHORT> numbers;
    for (size_t at = 0; at < log.size();) {
        ASSERT_LE(at + 16, log.size()) << at;
        ASSERT_EQ(Get32(log, at), 0x44D9C99Au) << at;
        const USHORT type = static_cast<USHORT>(log[at + 12] | log[at + 13] << 8);
        const size_t body = static_cast<size_t>(log[at + 14] | log[at + 15] << 8);
        ASSERT_LE(at + 16 + body, log.size()) << at;
        if (type == 12) {
            ASSERT_EQ(body, 8u) << at;
            numbers.push_back(static_cast<USHORT>(log[at + 18] | log[at + 19] << 8));
        }
        at += 16 + body;
    }
    ASSERT_EQ(numbers.size(), posted);
    for (USHORT i = 0; i < posted; ++i) {
        EXPECT_EQ(numbers[i], i);
    }
}

TEST_F(IcsAndSniffer, TheThirdGenerationGetsTheUnifiedForm)
{
    Up(0x3602);
    ASSERT_EQ(Request(kSetIcs, IcsRecord(3, 1, 1, 0x0201)).Status(), STATUS_SUCCESS);
    Quiesce();
    const std::vector<std::vector<uint8_t>>& told = Ram().Unified().Record().icsSettings;
    ASSERT_EQ(told.size(), 1u);
    ASSERT_GE(told[0].size(), 22u);
    EXPECT_EQ(told[0][1], 1) << "on";
    EXPECT_EQ(told[0][4], 3) << "mode";
    EXPECT_EQ(told[0][5], 0x21);
    EXPECT_EQ(told[0][8], 1) << "selector";
    EXPECT_EQ(told[0][10], 0x01) << "value";
    EXPECT_EQ(Dump().IcsLogging[1], 1);
}

TEST_F(IcsAndSniffer, TheOlderChipHasNoIcsCommand)
{
    Up(0x3502);
    const size_t before = Commands(0x93).size();
    // The command builder decides by the device id: an older chip's identity (which the PCI interface start
    // would read from such a chip) on this device, then its own back. A 0x3404 device itself cannot be
    // started: its chip has no interrupt service, so its hardware preparation fails.
    Adapter()->DeviceId = 0x3404;  // the PCI interface start's: no 0x3404 device starts
    Bytes payload(84, 0);
    payload[4] = 2;
    EXPECT_EQ(QzCmdSetIcs(Adapter(), payload.data()), STATUS_UNSUCCESSFUL);
    Adapter()->DeviceId = 0x3502;  // as above
    EXPECT_EQ(Commands(0x93).size(), before);
}

TEST_F(IcsAndSniffer, DynamicLoggingSwitchesBothLogsAndSendsModeTwoForBoth)
{
    Up(0x3502);
    // The dynamic log on through the tool's ICS request (selector 3).
    ASSERT_EQ(Request(kSetIcs, IcsRecord(3, 1, 3)).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Dump().IcsLoggingDynamic, 1);
    const size_t before = Commands(0x93).size();
    EXPECT_EQ(setDynamicICS(Adapter(), 1, 1), STATUS_SUCCESS);
    EXPECT_EQ(Dump().IcsLogging[0], 1);
    EXPECT_EQ(Dump().IcsLogging[1], 1);
    EXPECT_EQ(Dump().IcsLoggingDynamic, 0);
    EXPECT_EQ(setDynamicICS(Adapter(), 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(Dump().IcsLogging[0], 0);
    EXPECT_EQ(Dump().IcsLogging[1], 0);
    std::vector<sim::fw::LegacyCommand> sent = Commands(0x93);
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        Bytes expected(84, 0);
        expected[1] = i == 0 ? 1 : 0;
        expected[4] = 2;
        expected[8] = 2;
        expected[10] = i == 0 ? 1 : 0;
        EXPECT_EQ(sent[i].payload, expected) << i;
    }
}

// The transmit-hang check's two internal commands, run by the control thread: "on" sends the ICS
// command for both logs twice, with value 0 and then value 1; "off" sends it once, off with value 0.
TEST_F(IcsAndSniffer, TheControlThreadsDynamicLoggingCommandsSendTheirOnOffAndValueBytes)
{
    Up(0x3502);
    struct Case {
        ULONG command;
        std::vector<std::pair<uint8_t, uint8_t>> sent;  // per ICS command: on/off byte, value byte
    };
    const Case cases[] = {
        {0x10000049, {{1, 0}, {1, 1}}},
        {0x1000004A, {{0, 0}}},
    };
    for (const Case& c : cases) {
        const size_t before = Commands(0x93).size();
        EXPECT_EQ(NdisCommonHifControlThreadHandler(Adapter()->PortList[0], c.command, nullptr, 0), STATUS_SUCCESS);
        std::vector<sim::fw::LegacyCommand> sent = Commands(0x93);
        sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
        ASSERT_EQ(sent.size(), c.sent.size()) << std::hex << c.command;
        for (size_t i = 0; i < sent.size(); ++i) {
            Bytes expected(84, 0);
            expected[1] = c.sent[i].first;
            expected[4] = 2;
            expected[8] = 2;  // both logs
            expected[10] = c.sent[i].second;
            EXPECT_EQ(sent[i].payload, expected) << std::hex << c.command << " command " << i;
        }
    }
}

TEST_F(IcsAndSniffer, TheSnifferStartsWithItsCodesStopsAndCounts)
{
    Up(0x3502);
    kshim::host::TraceClear();
    struct Case {
        uint8_t band, bandwidth;
        uint32_t channel;
        uint8_t bandCode, width40, widthWide, centre;
    };
    const Case cases[] = {
        {0, 0, 6, 1, 0, 0, 0},
        {1, 1, 36, 2, 1, 0, 0},
        {1, 2, 40, 2, 0, 1, 42},
        {7, 9, 37, 3, 0, 2, 47},  // any other band and width: codes 3 and 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        DeviceControlRequest r = Request(kSniffer, SnifferRecord(0, c.band, c.channel, c.bandwidth));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 28u);
        EXPECT_EQ(Adapter()->SnifferMode, 1);
        const std::vector<sim::fw::LegacyCommand> modes = Commands(0xFC);
        ASSERT_FALSE(modes.empty());
        const sim::fw::LegacyCommand on = modes.back();
        ASSERT_EQ(on.payload.size(), 16u);
        if (&c != &cases[0]) {
            // Monitor mode was running: it is switched off before the new start.
            ASSERT_EQ(modes.size(), 2 * static_cast<size_t>(&c - &cases[0]) + 1);
            EXPECT_EQ(modes[modes.size() - 2].payload[0], 0);
        }
        EXPECT_EQ(on.payload[0], 1);
        EXPECT_EQ(on.payload[1], c.bandCode);
        EXPECT_EQ(on.payload[2], c.channel);
        EXPECT_EQ(on.payload[3], c.width40);
        EXPECT_EQ(on.payload[4], c.widthWide);
        EXPECT_EQ(on.payload[5], c.centre);
    }
    size_t headers = 0;
    for (const kshim::host::TraceRecord& t : kshim::host::TraceSnapshot()) {
        headers += t.file == "diag_sniffer.cpp" && t.binary.size() == 24 && Get32(t.binary, 0) == 0xA1B2C3D4u ? 1 : 0;
    }
    EXPECT_EQ(headers, 4u) << "every start writes the pcap stream's header";
    // Frames the chip captures in monitor mode on its frame ring, with the groups the capture needs
    // (time stamp, short and long receive vectors): 7 data, 8 management (beacons), 9 control (RTS)
    // frames. The sniffer's receive path counts them by type: data, management, control.
    sim::chip::RxdFields fields;
    fields.channel = 6;
    fields.timeStamp = std::array<uint8_t, 8>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    fields.rxVector = std::array<uint32_t, 3>{0xC, 0, 0};
    fields.longRxVector = std::vector<uint8_t>(72, 0);
    for (const auto& [frameControl, count] : {std::pair<uint8_t, int>{0x08, 7}, {0x80, 8}, {0xB4, 9}}) {
        std::vector<uint8_t> frame(40, 0);
        frame[0] = frameControl;
        frame[4] = 0x02;
        const std::vector<uint8_t> buffer = sim::chip::BuildRxFrame(sim::chip::RxdGeneration::Second, fields, frame);
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(sim::chip::RxRole::Frames), buffer.data(), buffer.size()),
                      sim::chip::RxResult::Ok);
        }
    }
    ASSERT_TRUE(qzl_test::Eventually([this] {
        return qzl_test::Settle() && Adapter()->SnifferFrameCount[0] + Adapter()->SnifferFrameCount[1] +
                                             Adapter()->SnifferFrameCount[2] == 24;
    }));
    DeviceControlRequest query = Request(kSniffer, SnifferRecord(2));
    ASSERT_EQ(query.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Get32(query.Output(), 16), 7u);
    EXPECT_EQ(Get32(query.Output(), 20), 8u);
    EXPECT_EQ(Get32(query.Output(), 24), 9u);

    const size_t before = Commands(0xFC).size();
    EXPECT_EQ(Request(kSniffer, SnifferRecord(1)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->SnifferMode, 0);
    std::vector<sim::fw::LegacyCommand> sent = Commands(0xFC);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().payload[0], 0) << "monitor mode off";
    EXPECT_EQ(Request(kSniffer, SnifferRecord(1)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Commands(0xFC).size(), before + 1) << "already off: nothing sent";

    EXPECT_EQ(Request(kSniffer, SnifferRecord(3)).Status(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Request(kSniffer, Bytes(29)).Status(), kOverflow) << "exactly 28 bytes";
}

TEST_F(IcsAndSniffer, AStartWhileConnectedIsRefusedAfterTheScanIsAborted)
{
    Up(0x3502);
    ASSERT_NE(ConnectStation(os_, device_, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}), nullptr);
    Quiesce();
    const size_t aborts = Commands(0x1B).size();
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_SCANNING, "test");
    const NTSTATUS status = Request(kSniffer, SnifferRecord(0, 0, 6, 0)).Status();
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_SCANNING));
    EXPECT_EQ(Commands(0x1B).size(), aborts + 1) << "the firmware's scan was aborted";
    EXPECT_EQ(Adapter()->SnifferMode, 0);
    ASSERT_NO_FATAL_FAILURE(DisconnectStation(device_));
}

}  // namespace
