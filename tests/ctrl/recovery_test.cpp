// The control tool's recovery requests and counters: SER control codes become the firmware's SER
// commands, the verification triggers, the stored test values, the signal strength over the recent
// samples, the driver's start time and the chip dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "chip/rx_build.h"
#include "kshim/host/registry.h"
#include "private_request_fixture.h"
#include "request_helpers.h"
#include "support/eventually.h"

namespace {

using namespace ctrltest;

// Tests here start a simulated device, send control requests one at a time and check two sides of
// each: the answer the caller gets (status, Information, output record) and the effect on the
// firmware's command log, the chip, the registry or the adapter. The command log keeps growing
// while a device runs, so commands are judged by the difference from a count taken just before the
// request. A test that goes through several chips or settings calls Down between one Up and the
// next, and configuration values must be set before Up, because the start reads them.
constexpr ULONG kSetSer = 0xFFFCF103;
constexpr ULONG kVerifSysRcvy = 0xFFFCFA00;
constexpr ULONG kSetYb = 0xFFFCF12A;
constexpr ULONG kSetScanNoAp = 0xFFFCF12B;
constexpr ULONG kGetRssi = 0xFFFCF13C;
constexpr ULONG kGetStartTimeInfo = 0xFFFCFC01;
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

class Recovery : public PrivateRequestTest {
protected:
    // The payloads {action, parameter, extra, 0} of the SER commands the firmware took.
    std::vector<std::array<uint8_t, 4>> SerCommands()
    {
        // Request waits only for the request to complete, so the device is quiesced before the log
        // is read; otherwise a command still on its way could be missed by the counts.
        Quiesce();
        std::vector<std::array<uint8_t, 4>> out;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            // The size check keeps the four payload reads below in bounds. A shorter SER command
            // is left out, so it would show up in the tests as a missing command.
            if (c.cmdId == 0xED && c.extCmdId == 0x81 && c.payload.size() >= 4) {
                out.push_back({c.payload[0], c.payload[1], c.payload[2], c.payload[3]});
            }
        }
        return out;
    }
};

TEST_F(Recovery, EverySerCodeSendsItsActionAndOtherCodesSendNothing)
{
    Up(0x3502);
    struct Row {
        uint32_t code;
        uint8_t action, parameter, extra;
    };
    // Many rows follow a pattern. Codes 201 to 206 set bit 0 and one higher bit: 203 gives 1 + 8 =
    // 9. Codes 300 to 308 count the parameter up from 2 in pairs, the odd code setting the extra
    // byte: 305 gives 2 + 5 / 2 = 4 with extra 1. Codes 400 to 405 carry code - 400. The others,
    // such as 444, 499, 956 and 995, fit no pattern and have to be listed.
    const Row rows[] = {
        {0, 1, 0, 0},     {1, 1, 1, 0},     {200, 2, 1, 0},   {201, 2, 3, 0},   {202, 2, 5, 0},   {203, 2, 9, 0},
        {204, 2, 17, 0},  {205, 2, 33, 0},  {206, 2, 65, 0},  {207, 2, 127, 0}, {300, 3, 2, 0},   {301, 3, 2, 1},
        {302, 3, 3, 0},   {303, 3, 3, 1},   {304, 3, 4, 0},   {305, 3, 4, 1},   {306, 3, 5, 0},   {307, 3, 5, 1},
        {308, 3, 6, 0},   {400, 4, 0, 0},   {401, 4, 1, 0},   {404, 4, 4, 0},   {405, 4, 5, 0},   {444, 4, 2, 0},
        {499, 4, 3, 0},   {956, 3, 0, 0},   {995, 3, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const size_t before = SerCommands().size();
        DeviceControlRequest r = Request(kSetSer, Record32(row.code));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 0u) << "the counters stay 0";
        std::vector<std::array<uint8_t, 4>> sent = SerCommands();
        // Exactly one new command is required before back() is read, so the comparison below
        // cannot pick up the command of an earlier row.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), (std::array<uint8_t, 4>{row.action, row.parameter, row.extra, 0}));
    }
    // Code 2 lies just past the first pair and 208 just past the 200 group. These codes also
    // answer success, so only the unchanged count tells them from the codes that send something.
    for (uint32_t code : {2u, 208u, 999u}) {
        const size_t before = SerCommands().size();
        EXPECT_EQ(Request(kSetSer, Record32(code)).Status(), STATUS_SUCCESS) << code;
        EXPECT_EQ(SerCommands().size(), before) << code;
    }
}

// Code 488 sends no SER command: it asks the control thread for the chip's full firmware recovery,
// which resets the Wi-Fi subsystem.
TEST_F(Recovery, SerCode488RecoversTheFirmwareInsteadOfSendingACommand)
{
    Up(0x3502);
    const size_t before = SerCommands().size();
    const uint64_t restarts = chip_->SubsystemRestarts();
    DeviceControlRequest r = Request(kSetSer, Record32(488));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    // The request can complete before the control thread has done the recovery, so the restart
    // counter is polled rather than read once.
    EXPECT_TRUE(qzl_test::Eventually([&] { return chip_->SubsystemRestarts() > restarts; }, 20000))
        << "the full recovery resets the subsystem";
    EXPECT_EQ(SerCommands().size(), before) << "no SER command";
}

TEST_F(Recovery, VerificationTriggersSendTheirSerCodesAndRefuseOtherOperations)
{
    Up(0x3502);
    const size_t before = SerCommands().size();
    EXPECT_EQ(Request(kVerifSysRcvy, Record32(1)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Request(kVerifSysRcvy, Record32(2)).Status(), STATUS_SUCCESS);
    std::vector<std::array<uint8_t, 4>> sent = SerCommands();
    // Two requests give three commands, because operation 2 sends two. Their order is part of the
    // check, and the assertion keeps the indexes up to before + 2 in bounds.
    ASSERT_EQ(sent.size(), before + 3);
    EXPECT_EQ(sent[before], (std::array<uint8_t, 4>{4, 2, 0, 0})) << "operation 1: code 444";
    EXPECT_EQ(sent[before + 1], (std::array<uint8_t, 4>{4, 0, 0, 0})) << "operation 2: code 400";
    EXPECT_EQ(sent[before + 2], (std::array<uint8_t, 4>{4, 2, 0, 0})) << "then 444";

    DeviceControlRequest other = Request(kVerifSysRcvy, Record32(5));
    EXPECT_EQ(other.Status(), kInvalidParameter);
    DeviceControlRequest longer = Request(kVerifSysRcvy, Bytes(5));
    EXPECT_EQ(longer.Status(), kOverflow) << "exactly 4 bytes";
    // On a length error Information carries the length the request wants, not a number of bytes
    // written.
    EXPECT_EQ(longer.Information(), 4u);

    // Operation 0 writes the verification register and reads its partner.
    EXPECT_EQ(Request(kVerifSysRcvy, Record32(0)).Status(), STATUS_SUCCESS);
    // The register is read from the chip model itself, since the success status alone would not
    // show that the write arrived.
    EXPECT_EQ(chip_->Peek(0x7C009A00), 0x1002083Bu);
}

TEST_F(Recovery, TheTestFlagGoesToTheConfigurationAndTheScanValueToTheScanDone)
{
    Up(0x3602);
    DeviceControlRequest yb = Request(kSetYb, Record32(1));
    EXPECT_EQ(yb.Status(), STATUS_SUCCESS);
    EXPECT_EQ(yb.Information(), 4u);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "TestYBFlag"), 1u);
    EXPECT_EQ(Request(kSetYb, Bytes(3)).Status(), kOverflow);

    EXPECT_EQ(Request(kSetScanNoAp, Record32(1)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->Mlme.Scan.ScanFindsNoAp, 1);
    // The low byte of 0x101 is 1, so a value cut to one byte would be stored as 1. The field held
    // 1 from the request before, so the check also fails if this request leaves it untouched.
    EXPECT_EQ(Request(kSetScanNoAp, Record32(0x101)).Status(), STATUS_SUCCESS);
    EXPECT_NE(Adapter()->Mlme.Scan.ScanFindsNoAp, 1) << "a large value is not taken as 1";
    EXPECT_EQ(Request(kSetScanNoAp, Bytes(8)).Status(), kOverflow);
}

TEST_F(Recovery, TheLowPowerSettingIsStoredForTheNextStartOnly)
{
    Up(0x3602);
    const USHORT running = Adapter()->RegistryBlock.LPSupportNonMS;
    // The short record has to come first: the registry value does not exist yet, so a write by the
    // refused request would be seen. After the valid request below the value is there anyway.
    DeviceControlRequest shortValue = Request(0xFFFCF107, Bytes(2));
    EXPECT_EQ(shortValue.Status(), kOverflow);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "LPSupportNonMS"), std::nullopt) << "nothing written";

    // The opposite of the running value is stored, so that registry and adapter must differ
    // afterwards: with 0 running, the registry gets 1 and the adapter still holds 0.
    DeviceControlRequest set = Request(0xFFFCF107, Record32(running == 0 ? 1 : 0));
    EXPECT_EQ(set.Status(), STATUS_SUCCESS);
    EXPECT_EQ(set.Information(), 0u);
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "LPSupportNonMS"), running == 0 ? 1u : 0u);
    EXPECT_EQ(Adapter()->RegistryBlock.LPSupportNonMS, running) << "the running adapter keeps its value";
}

TEST_F(Recovery, SignalStrengthIsAveragedOverNonzeroSamplesOrTheStrongestIsTaken)
{
    struct Case {
        uint32_t averaging;
        int32_t first, second;
    };
    // "EnableGetRssiAvg" is taken by the configuration read of the start: one bring-up per row.
    for (const Case& c : {Case{1, -65, -50}, Case{0, -60, -50}}) {
        SCOPED_TRACE(c.averaging);
        Down();
        SetConfig("EnableGetRssiAvg", c.averaging);
        Up(0x3502);
        MP_ADAPTER* adapter = Adapter();
        MP_PORT* port0 = adapter->PortList[0];
        ASSERT_NE(port0, nullptr);
        ASSERT_EQ(adapter->RegistryBlock.EnableGetRssiAvg, c.averaging);
        // The last part of this test sends eight frames to overwrite the whole span, so it depends
        // on this default.
        ASSERT_EQ(adapter->RegistryBlock.GetRssiAvgCount, 8u);  // "GetRssiAvgCount" at its default
        ASSERT_EQ(port0->ConnectionFlags & 0x80u, 0u);
        DeviceControlRequest down = Request(kGetRssi, Bytes(8, 0x11));
        EXPECT_EQ(down.Status(), STATUS_SUCCESS);
        EXPECT_EQ(down.Information(), 0u) << "no link: nothing reported";

        const std::array<uint8_t, 6> bssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        PMAC_TABLE_ENTRY ap = ConnectStation(os_, device_, {bssid.begin(), bssid.end()});
        ASSERT_NE(ap, nullptr);
        ASSERT_NE(port0->ConnectionFlags & 0x80u, 0u);
        // The samples must start at zero: one left by the connection steps would enter the average
        // and change the expected values.
        for (const auto& sample : adapter->RssiSamples) {
            ASSERT_EQ(sample[0], 0);
            ASSERT_EQ(sample[1], 0);
        }
        // Two data frames of the port's network on the chip's frame ring, whose receive vectors carry
        // RCPI 100 and 220 (signals -60 and 0), then 80 and 120 (-70 and -50): the receive path keeps
        // a signal sample pair of each.
        auto receive = [&](const std::vector<uint32_t>& rcpiWords) {
            // Each word holds the first chain's RCPI in its low byte and the second chain's in the
            // next. The signal is RCPI / 2 - 110: 100 gives -60, 220 gives 0, 80 gives -70 and 120
            // gives -50.
            for (const uint32_t rcpi : rcpiWords) {
                sim::chip::RxdFields fields;
                fields.wlanIndex = ap->WlanIdx;
                fields.bssIndex = 0;
                fields.rxVector = std::array<uint32_t, 3>{0, rcpi, 0};
                std::vector<uint8_t> frame(40, 0);
                // The first two bytes make an 802.11 data frame sent from the access point. The
                // addresses that follow are the receiver (the port), the transmitter and the
                // source, the last two both the access point.
                frame[0] = 0x08;
                frame[1] = 0x02;
                std::memcpy(&frame[4], port0->MacAddress, 6);
                std::memcpy(&frame[10], bssid.data(), 6);
                std::memcpy(&frame[16], bssid.data(), 6);
                const std::vector<uint8_t> buffer =
                    sim::chip::BuildRxFrame(sim::chip::RxdGeneration::Second, fields, frame);
                // A failed assertion leaves only this lambda, not the test, which is why the calls
                // are wrapped in ASSERT_NO_FATAL_FAILURE.
                ASSERT_EQ(chip_->PushRx(chip_->rings().RxRing(sim::chip::RxRole::Frames), buffer.data(), buffer.size()),
                          sim::chip::RxResult::Ok);
            }
        };
        ASSERT_NO_FATAL_FAILURE(receive({100u | 220u << 8, 80u | 120u << 8}));
        // Frames are handled after PushRx returns, so the test polls until both pairs are stored.
        // Different first-chain values also prove that each frame landed in its own slot, in
        // order.
        ASSERT_TRUE(qzl_test::Eventually([&] {
            return qzl_test::Settle() && adapter->RssiSamples[0][0] == -60 && adapter->RssiSamples[1][0] == -70;
        }));
        EXPECT_EQ(adapter->RssiSamples[0][1], 0);
        EXPECT_EQ(adapter->RssiSamples[1][1], -50);
        DeviceControlRequest r = Request(kGetRssi, Bytes(8));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 8u);
        EXPECT_EQ(static_cast<int32_t>(Get32(r.Output(), 0)), c.first);
        EXPECT_EQ(static_cast<int32_t>(Get32(r.Output(), 4)), c.second);

        // Eight frames (the "GetRssiAvgCount" span) whose RCPI 220 gives signal 0 on both chains: every
        // sample of the span is 0.
        ASSERT_NO_FATAL_FAILURE(receive(std::vector<uint32_t>(8, 220u | 220u << 8)));
        // The index alone proves nothing: it was already 2 after the first two frames, and eight
        // more in a span of eight bring it back to 2. Slot 1 is the last one overwritten, so its
        // change from -70 to 0 shows that the round is complete.
        ASSERT_TRUE(qzl_test::Eventually([&] {
            return qzl_test::Settle() && adapter->RssiSamples[1][0] == 0 && adapter->RssiSampleIndex == 2;
        }));
        for (const auto& sample : adapter->RssiSamples) {
            ASSERT_EQ(sample[0], 0);
            ASSERT_EQ(sample[1], 0);
        }
        // The 0x11 fill makes sure the zeros checked below were written by the request and were
        // not there before.
        DeviceControlRequest none = Request(kGetRssi, Bytes(8, 0x11));
        EXPECT_EQ(Get32(none.Output(), 0), 0u) << "no nonzero sample";
        EXPECT_EQ(Get32(none.Output(), 4), 0u);
        DeviceControlRequest shortRecord = Request(kGetRssi, Bytes(7));
        EXPECT_EQ(shortRecord.Status(), kOverflow);
        EXPECT_EQ(shortRecord.Information(), 8u);
        ASSERT_NO_FATAL_FAILURE(DisconnectStation(device_));
    }
}

TEST_F(Recovery, TheStartTimeIsTheLocalTimeTheResourcesWereAllocated)
{
    Up(0x3602);
    LARGE_INTEGER allocated = Adapter()->ResourceAllocTime;
    TIME_FIELDS fields = {};
    RtlTimeToTimeFields(&allocated, &fields);
    // The record is longer than the 240 bytes of the answer and is still accepted, unlike the
    // requests above that want an exact length. The 0xEE fill exposes any byte of the answer that
    // is not written.
    DeviceControlRequest r = Request(kGetStartTimeInfo, Bytes(250, 0xEE));
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 240u);
    const Bytes& out = r.Output();
    const uint16_t want[8] = {static_cast<uint16_t>(fields.Year),   static_cast<uint16_t>(fields.Month),
                              static_cast<uint16_t>(fields.Day),    static_cast<uint16_t>(fields.Hour),
                              static_cast<uint16_t>(fields.Minute), static_cast<uint16_t>(fields.Second),
                              static_cast<uint16_t>(fields.Milliseconds), static_cast<uint16_t>(fields.Weekday)};
    for (int i = 0; i < 8; ++i) {
        uint16_t got;
        std::memcpy(&got, out.data() + 2 * i, 2);
        EXPECT_EQ(got, want[i]) << i;
    }
    // System time counts from the year 1601, so no valid conversion gives an earlier year.
    EXPECT_GE(want[0], 1601);
    // The eight 16-bit fields take bytes 0 to 15; the rest of the answer must be cleared.
    for (size_t i = 16; i < 240; ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
    DeviceControlRequest shortRecord = Request(kGetStartTimeInfo, Bytes(239));
    EXPECT_EQ(shortRecord.Status(), kOverflow);
    EXPECT_EQ(shortRecord.Information(), 240u);
}

TEST_F(Recovery, DumpRequestsAnswerWithNoDataAndLeaveNoDumpRunning)
{
    for (USHORT id : {0x3502, 0x3602}) {
        SCOPED_TRACE(id);
        Up(id);
        for (ULONG oid : {0x0FFFC203u, 0x0FFFC214u, 0xFFFCF01Du}) {
            DeviceControlRequest r = Request(oid, Bytes(16, 0x5A));
            EXPECT_EQ(r.Status(), STATUS_SUCCESS) << std::hex << oid;
            EXPECT_EQ(r.Information(), 0u) << std::hex << oid;
            // Checked after each request, so the next one in the list does not start with a dump
            // still marked as running.
            EXPECT_EQ(Adapter()->DumpInProgress, 0);
        }
        Down();
    }
}

// The log-to-air switch of the 3601: on and off send SER action 4 with parameter 4 and 5 (the
// third generation's unified command 0x13, the action as the tag, the parameter its first byte) and
// write "Log2AirEnable" to the registry; the query answers the switch's state at byte 4 and the two
// start values (nothing records them) as 0, with result 0, and sends nothing.
TEST_F(Recovery, TheLogToAirSwitchSendsItsActionWritesTheRegistryAndAnswersItsState)
{
    Up(0x3601);
    constexpr ULONG kSetLog2Air = 0xFFFCF13D;
    const auto serActions = [&] {
        Quiesce();
        std::vector<std::array<uint8_t, 2>> out;
        // SerCommands looks only at legacy commands, so the unified ones are collected from the
        // exchanges here. The checks for a missing command, an empty TLV list and an empty value
        // come before the reads that need them.
        for (const sim::fw::RamExchange& x : Ram().Exchanges()) {
            if (x.unifiedCommand && x.unifiedCommand->cmdId == 0x13 && !x.unifiedCommand->tlvs.empty() &&
                !x.unifiedCommand->tlvs[0].value.empty()) {
                out.push_back({static_cast<uint8_t>(x.unifiedCommand->tlvs[0].tag), x.unifiedCommand->tlvs[0].value[0]});
            }
        }
        return out;
    };
    const auto query = [&] {
        // The record supplies 4 bytes of contents while the output length is given as 56, because
        // the answer is longer than the question.
        DeviceControlRequest r = Request(kSetLog2Air, Record32(3), 56);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        return r.Output();
    };
    const size_t before = serActions().size();
    ASSERT_EQ(Request(kSetLog2Air, Record32(1), 56).Status(), STATUS_SUCCESS);
    std::vector<std::array<uint8_t, 2>> sent = serActions();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), (std::array<uint8_t, 2>{4, 4}));
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "Log2AirEnable"), 1u);
    Bytes on = query();
    ASSERT_EQ(on.size(), 56u);
    EXPECT_EQ(on[4], 1);
    EXPECT_EQ(Bytes(on.begin() + 5, on.begin() + 11), Bytes(6, 0));

    ASSERT_EQ(Request(kSetLog2Air, Record32(2), 56).Status(), STATUS_SUCCESS);
    sent = serActions();
    // The total is before + 2 although a query ran between the two switches, so that query sent
    // nothing either.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back(), (std::array<uint8_t, 2>{4, 5}));
    EXPECT_EQ(kshim::host::RegistryGetDword("@device", "Log2AirEnable"), 0u);
    EXPECT_EQ(query()[4], 0);
    EXPECT_EQ(serActions().size(), before + 2) << "the query sends nothing";
}

}  // namespace
