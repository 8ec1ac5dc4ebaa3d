// What the chip queries and dumps hand the firmware: the ROM-version register read of the 3501 group and
// 3502 with its answer poll, the 3502 form-factor query, the thermal query and the transmit-descriptor
// query of the second generation.
#include "fwcmd/fwcmd_fixture.h"
#include "dumps/dump_support.h"

#include <functional>

#include "hal/chips/dbg_arvel2x.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"

namespace {

using fwcmdtest::FwCmdFixture;

class ChipQueries : public FwCmdFixture {
protected:
    // The legacy commands handed over so far, decoded.
    std::vector<sim::fw::LegacyCommand> Commands()
    {
        std::vector<sim::fw::LegacyCommand> out;
        for (const fwcmdtest::HandedOver& h : HandedOverMessages()) {
            auto c = sim::fw::DecodeLegacyCommand(generation_, h.bytes.data(), h.bytes.size());
            EXPECT_TRUE(c.has_value());
            if (c) {
                out.push_back(*c);
            }
        }
        return out;
    }
    // Runs the query above passive level and checks the one efuse read it handed over.
    void ExpectEfuseQuery(uint32_t block, const std::function<void(PMP_ADAPTER)>& query)
    {
        RamCodeRuns(true);  // the extended id travels in the RAM code's form
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        query(adapter_.get());
        KeLowerIrql(old);
        ASSERT_TRUE(WaitHandedOver(1));
        const sim::fw::LegacyCommand c = Commands().at(0);
        EXPECT_EQ(c.cmdId, 0xED);
        EXPECT_EQ(c.extCmdId, 0x01);
        ASSERT_EQ(c.payload.size(), 24u);
        EXPECT_EQ(U32(c.payload, 0), block);
        EXPECT_EQ(std::count(c.payload.begin() + 4, c.payload.end(), 0), 20);
    }
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at)
    {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
};

TEST_F(ChipQueries, RomVersionIsTheLowByteOfTheMarkedAnswerOrOneWithoutIt)
{
    struct Row {
        uint32_t answer;
        ULONG version;
    };
    const Row rows[] = {{0x00008A00, 0}, {0x00008A01, 1}, {0x12348A02, 2}, {0x00000003, 1}, {0x00008B00, 1}};
    SetUpDevice(0x3501);
    size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.answer));
        // An earlier query left version 0x55, which the row's answer replaces.
        Rom().Settings().romVersionWord = 0x00008A55;
        QZ3501QueryRomVersion(adapter_.get());
        ASSERT_EQ(adapter_->RomVersion, 0x55u);
        ++sent;
        Rom().Settings().romVersionWord = row.answer;
        const int64_t start = kshim::host::ClockNow();
        QZ3501QueryRomVersion(adapter_.get());
        EXPECT_EQ(adapter_->RomVersion, row.version);
        const std::vector<sim::fw::LegacyCommand> commands = Commands();
        ASSERT_EQ(commands.size(), ++sent);
        const sim::fw::LegacyCommand& c = commands.back();
        EXPECT_EQ(c.cmdId, 0x03);
        ASSERT_EQ(c.payload.size(), 12u);
        EXPECT_EQ(U32(c.payload, 0), 0u);
        EXPECT_EQ(U32(c.payload, 4), 0x88000004u);
        EXPECT_EQ(U32(c.payload, 8), 0u);
        if ((row.answer & 0xFF00) != 0x8A00) {
            EXPECT_GE(kshim::host::ClockNow() - start, 500 * 10000) << "500 polls a millisecond apart";
        }
    }
}

// Both ask for one efuse block (extended command 1, a 24-byte payload led by the block's address) and
// read the answer from the efuse answer buffer; run above passive level they do not wait for it.
TEST_F(ChipQueries, FormFactorIsTheLowNibbleOfTheEfuseByteAnswered)
{
    SetUpDevice(0x3502);
    // The answer of an earlier efuse read (extended event 1: 16 bytes at payload offset 8) is what the
    // query finds in the answer buffer.
    RamCodeRuns(true);
    std::vector<uint8_t> answer(24, 0);
    answer[8] = 0x5B;
    EXPECT_EQ(DeliverEvent(RamEvent(0xED, answer, 0x01)), 1);
    ASSERT_EQ(adapter_->UniEvent.EfuseData[0], 0x5B);
    ULONG formFactor = 0;
    ExpectEfuseQuery(0x550, [&formFactor](PMP_ADAPTER a) { formFactor = QZ3502PCIeFormFactor(a); });
    EXPECT_EQ(formFactor, 0xBu);
}

TEST_F(ChipQueries, ThermalDumpAsksForTheEfuseBlockAt0x420)
{
    SetUpDevice(0x3501);
    ExpectEfuseQuery(0x420, [](PMP_ADAPTER a) { qz3501_show_thermal_temperature(a); });
}

TEST_F(ChipQueries, DescriptorQueryCarriesTheFrameIdAndOnlyIdsBelow0xFFFAreSent)
{
    SetUpDevice(0x3502);
    arvel2x_show_txd_Info(adapter_.get(), 0xFFF);
    arvel2x_show_txd_Info(adapter_.get(), 0x1000);
    arvel2x_show_txd_Info(adapter_.get(), 0xFFE);
    ASSERT_TRUE(WaitHandedOver(1));
    const std::vector<sim::fw::LegacyCommand> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cmdId, 0xED);
    EXPECT_EQ(commands[0].extCmdId, 0x00);
    ASSERT_EQ(commands[0].payload.size(), 68u);
    EXPECT_EQ(U32(commands[0].payload, 0), 0xAFFE0000u);
    EXPECT_EQ(std::count(commands[0].payload.begin() + 4, commands[0].payload.end(), 0), 64);
    // The leak check of the fixture holds the record's release.
}

// Nobody waits for the descriptor query: the firmware's answer (the query record with the descriptor
// memory filled in) reaches the dump through the query's callback on the control thread; a short answer,
// or none before the query's slot is taken again, gives the dump its one "no data" line.
TEST_F(ChipQueries, AnsweredDescriptorReachesTheDumpThroughTheQueryCallback)
{
    SetUpDevice(0x3502);
    RamCodeRuns(true);
    kshim::host::TraceSetLevel(TRACE_LEVEL_WARNING);
    kshim::host::TraceSetCapacity(1u << 18);
    // Runs the callback record the command layer posted for the control thread.
    auto runCallback = [this] {
        const std::vector<Posted> posted = TakePosted(1);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].cmdId, 0x10000039u);
        std::vector<uint8_t> record = posted[0].payload;
        kshim::host::TraceClear();
        QzCmdSlotCallbackHandler(adapter_.get(), record.data(), static_cast<ULONG>(record.size()));
    };
    struct Row {
        size_t answerLength;
        bool printed;
    };
    const Row rows[] = {{68, true}, {67, false}};
    size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answerLength);
        arvel2x_show_txd_Info(adapter_.get(), 0x012);
        ASSERT_TRUE(WaitHandedOver(++sent));
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ(Commands().back().setQuery, 0) << "a query";
        EXPECT_TRUE(TakePosted().empty()) << "nothing before the answer";
        std::vector<uint8_t> answer(row.answerLength, 0);
        const uint32_t request = 0xA0120000;
        std::memcpy(answer.data(), &request, 4);
        for (size_t i = 4; i < answer.size(); ++i) {
            answer[i] = static_cast<uint8_t>(i - 4);
        }
        DeliverEvent(RamEvent(0xED, answer, 0x00));
        runCallback();
        if (row.printed) {
            EXPECT_TRUE(dumptest::HasLine("0: 03 02 01 00"));
            EXPECT_TRUE(dumptest::HasLine("15: 3F 3E 3D 3C"));
            EXPECT_EQ(dumptest::LinesStarting("---- DW").size(), 6u);
        } else {
            EXPECT_EQ(dumptest::Lines(), (std::vector<std::string>{"transmit descriptor query: no data"}));
        }
    }
    // A query never answered: its callback learns so when its slot is taken by the 20th command after it.
    arvel2x_show_txd_Info(adapter_.get(), 0x013);
    for (int i = 0; i < 19; ++i) {
        Send(0x03, 0xED, 8, std::vector<uint8_t>(12, 0));
    }
    ASSERT_TRUE(WaitHandedOver(sent + 20));
    EXPECT_TRUE(TakePosted().empty());
    Send(0x03, 0xED, 8, std::vector<uint8_t>(12, 0));
    runCallback();
    EXPECT_EQ(dumptest::Lines(), (std::vector<std::string>{"transmit descriptor query: no data"}));
}

TEST_F(ChipQueries, The3502FullDumpAsksTheFirmwareForItsRegisterOnlyWithoutACommandTimeOut)
{
    SetUpDevice(0x3502);
    for (UCHAR timedOut : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(timedOut));
        if (timedOut != 0) {
            // A command wait of 1 ms that times out sets the time-out mark and then runs this dump.
            KEVENT answer;
            KeInitializeEvent(&answer, NotificationEvent, FALSE);
            ASSERT_EQ(QzCmdEventWait(adapter_.get(), &answer, -10000), STATUS_TIMEOUT);
        } else {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            EXPECT_TRUE(adapter_->HalOps.ShowDebugSopInfo(adapter_.get(), 1));
            KeLowerIrql(old);
        }
        EXPECT_EQ(adapter_->FwCmd.CmdTimeout, 0);
    }
    ASSERT_TRUE(WaitHandedOver(1)) << "only the dump entered without a time-out asks";
    const sim::fw::LegacyCommand c = Commands().at(0);
    EXPECT_EQ(c.cmdId, 0xC0);
    ASSERT_EQ(c.payload.size(), 8u);
    EXPECT_EQ(U32(c.payload, 0), 0x810F0000u);
    EXPECT_EQ(U32(c.payload, 4), 0u);
}

}  // namespace
