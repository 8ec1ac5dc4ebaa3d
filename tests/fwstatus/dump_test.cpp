// The assert dump and the ICS log: chunks of dump text reach the core-dump file through the control
// thread's commands (the Wi-Fi file starting with the firmware's identification line, the Bluetooth file
// without it), the dump ends 500 ms after its last chunk, sniffer records go to the ICS thread and PHY
// raw words are written as records of their own.
#include "support/os_requests.h"
#include "fwstatus_fixture.h"
#include "kshim/host/control.h"
#include "kshim/host/recorder.h"
#include "Common/mlme/mlme.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "support/crossings.h"

namespace fwstatustest {
namespace {

using kshim::host::TraceContains;

const std::string kWifiDump = "\\SystemRoot\\System32\\drivers\\CoreDump";
const std::string kBtDump = "\\SystemRoot\\System32\\drivers\\CoreDumpBT";

class AssertDump : public FwStatusTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        FwStatusTest::SetUp();
        UseFileRoot();
        kshim::host::ClockSetManual();
        ident_ = std::string(";firmware-ident") + std::string(FW_IDENT_TEXT_SIZE - 16, '.') + "\n";
        // The firmware download takes this line from the image; this fixture downloads none.
        std::memcpy(adapter_->FwIdentText, ident_.data(), FW_IDENT_TEXT_SIZE);
        ASSERT_EQ(qzl_test::OsSupportsPlatformReset(adapter_.get()), STATUS_SUCCESS);
        ReadRegistry({{"FwStallRecovery", 0xF}});  // the dump's reason 8 is outside the default 7
        kshim::host::WifiClearIndications();
    }
    void TearDown() override
    {
        FwStatusTest::TearDown();
        kshim::host::ClockSetAuto();
    }
    void Chunk(const std::string& text, UCHAR s2d = 0)
    {
        Bytes payload(text.begin(), text.end());
        Bytes view = View(0xF0, payload, 0, s2d);
        ProcessAssertDumpEvent(adapter_.get(), view.data(), view.data() + FW_EVENT_VIEW_PAYLOAD_OFFSET,
                               static_cast<ULONG>(payload.size()));
    }
    // Lets the clock pass and waits for the timer thread to have posted the end of the dump.
    bool EndPostedAfter(int ms)
    {
        kshim::host::ClockAdvanceMs(ms);
        return Eventually([&] { return adapter_->Cmd.ControlQueue.Count != 0; });
    }
    std::string File(const std::string& name)
    {
        Bytes b = ReadFile(name);
        return std::string(b.begin(), b.end());
    }
    std::string ident_;
};

TEST_F(AssertDump, AWifiDumpStartsWithTheIdentificationLineAndEndsAfterAPause)
{
    Chunk("<dump header>");
    Chunk(";[core dump start] text");
    EXPECT_EQ(adapter_->FwDump.CoreDumpHeaderPhase, 0) << "the start line ends the header";
    Chunk("memory");
    EXPECT_EQ(adapter_->FwDump.CoreDumpByteCount, 13u + 23u + 6u);
    EXPECT_EQ(adapter_->FwDump.FwAsserted, 1);
    // The header phase echoes its lines to the trace session for the reader (the file gets them all,
    // below): that echo is the trace line's own output, seen nowhere else.
    EXPECT_TRUE(TraceContains("assert dump: <dump header>"));
    EXPECT_TRUE(TraceContains("assert dump: ;[core dump start] text"));
    EXPECT_FALSE(TraceContains("assert dump: memory"));  // past the header phase: not echoed (the file has it)
    auto posted = TakeControl();
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[0].id, 0x10000041u);
    EXPECT_EQ(posted[0].payload, Bytes{1});
    for (size_t i = 1; i < posted.size(); ++i) EXPECT_EQ(posted[i].id, 0x10000042u);
    RunAll(posted);
    // 499 ms without a chunk: the dump goes on.
    kshim::host::ClockAdvanceMs(499);
    Chunk(" more");
    RunAll(TakeControl());
    ASSERT_TRUE(EndPostedAfter(500));
    auto end = TakeControl();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].payload, Bytes{0});
    RunAll(end);
    EXPECT_EQ(File(kWifiDump), ident_ + "<dump header>;[core dump start] textmemory more");
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpOpen, 0);
    EXPECT_EQ(qzltest::StallIndications(), 1u);
    auto recovery = TakeControl();
    ASSERT_EQ(recovery.size(), 1u);
    EXPECT_EQ(recovery[0].id, 0x10000044u);

    // A new dump after the pause writes the file anew, without the old dump's tail.
    Chunk("short");
    RunAll(TakeControl());
    ASSERT_TRUE(EndPostedAfter(500));
    RunAll(TakeControl());
    EXPECT_EQ(File(kWifiDump), ident_ + "short");
}

// The end of a Wi-Fi dump reports the stall with reason 8: with "FwStallRecovery" 7 (bits 0-2) the OS
// hears nothing, while the error recovery is asked for all the same.
TEST_F(AssertDump, TheDumpsStallReasonIsEight)
{
    ReadRegistry({{"FwStallRecovery", 7}});
    Chunk("data");
    RunAll(TakeControl());
    ASSERT_TRUE(EndPostedAfter(500));
    RunAll(TakeControl());
    EXPECT_EQ(qzltest::StallIndications(), 0u);
    auto recovery = TakeControl();
    ASSERT_EQ(recovery.size(), 1u);
    EXPECT_EQ(recovery[0].id, 0x10000044u);
}

TEST_F(AssertDump, TheBluetoothMarkerChoosesTheBluetoothFileOnlyWhenExportIsOn)
{
    const std::string marker("bt_coredump\0", 12);
    ReadRegistry({{"EnableBtCoredumpExport", 0}});
    Chunk(marker);
    EXPECT_EQ(adapter_->FwDump.AssertDumpMark, 0);
    RunAll(TakeControl());
    ASSERT_TRUE(EndPostedAfter(500));
    RunAll(TakeControl());
    EXPECT_EQ(File(kWifiDump), ident_ + marker);
    DrainQueues();

    ReadRegistry({{"EnableBtCoredumpExport", 1}});
    ASSERT_NO_FATAL_FAILURE(TakeFirmwareCommands());
    kshim::host::TraceClear();
    kshim::host::WifiClearIndications();
    Chunk(marker);
    EXPECT_EQ(adapter_->FwDump.AssertDumpMark, 1);
    EXPECT_EQ(BluetoothControls(), std::vector<UCHAR>{0});  // the Bluetooth control command went out: off
    Chunk("bt memory");
    RunAll(TakeControl());
    ASSERT_TRUE(EndPostedAfter(500));
    RunAll(TakeControl());
    EXPECT_EQ(File(kBtDump), marker + "bt memory") << "no identification line";
    // The end of a Bluetooth dump only closes its file.
    EXPECT_EQ(adapter_->FwDump.AssertDumpMark, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 0);
    EXPECT_EQ(qzltest::StallIndications(), 0u);
    EXPECT_TRUE(TakeControl().empty());
}

TEST_F(AssertDump, AChunkLongerThanOneCommandArrivesWholeAndOtherS2DIndexesAreIgnored)
{
    kshim::host::FileOpensClear();
    Chunk("x", 1);
    EXPECT_TRUE(kshim::host::FileOpens().empty());
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 0);
    EXPECT_TRUE(TakeControl().empty());

    std::string longChunk(3000, 'q');
    longChunk[0] = ';';
    Chunk(longChunk);
    auto posted = TakeControl();
    ASSERT_EQ(posted.size(), 5u);  // open, identification, 1280 + 1280 + 440
    EXPECT_EQ(posted[4].payload.size(), 440u);
    RunAll(posted);
    ASSERT_TRUE(EndPostedAfter(500));
    RunAll(TakeControl());
    EXPECT_EQ(File(kWifiDump), ident_ + longChunk);
}

TEST_F(AssertDump, AFailedOpenLeavesTheDumpRunningUntilItsTimerTeardown)
{
    kshim::host::FilesSetRoot("/nonexistent-qzl-root");
    kshim::host::FileOpensClear();
    Chunk("data");
    RunAll(TakeControl());
    // The Wi-Fi dump file was asked for, created anew, and refused.
    std::vector<kshim::host::FileOpenRecord> opens = kshim::host::FileOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, kWifiDump);
    EXPECT_EQ(opens[0].disposition, 5u) << "FILE_OVERWRITE_IF";
    EXPECT_FALSE(NT_SUCCESS(opens[0].status));
    ASSERT_TRUE(EndPostedAfter(500));
    RunAll(TakeControl());
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 1);
    EXPECT_TRUE(TakeControl().empty()) << "no recovery without a file";
    kshim::host::FilesSetRoot(root_);
    // A chunk now only belongs to the dump still running: no file is asked for.
    Chunk("late");
    auto late = TakeControl();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].id, 0x10000042u);
    // Port 0's timer teardown ends that dump: the next assert starts one of its own, with its file.
    ASSERT_EQ(MlmePortFreeTimer(adapter_.get(), port0_), STATUS_SUCCESS);
    Chunk("next");
    auto posted = TakeControl();
    ASSERT_GE(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 0x10000041u);
    EXPECT_EQ(posted[0].payload, Bytes{1});
    RunAll(posted);
    EXPECT_EQ(File(kWifiDump), ident_ + "next");
}

// ---- ICS log ----------------------------------------------------------------------------------------------------------
class IcsLog : public FwStatusTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        FwStatusTest::SetUp();
        UseFileRoot();
        ReadRegistry({{"IcsTimeSyncCnt", 1000}});
    }
    // The tool's ICS switch (the private request): mode 2, `on`, for `selector` (0 the first log, 3 the
    // dynamic one). The firmware's copy of the switch finds no firmware here: only traced.
    void SwitchIcs(USHORT selector, UCHAR on)
    {
        UCHAR record[80] = {};
        record[0] = 2;
        record[1] = on;
        record[4] = static_cast<UCHAR>(selector);
        record[5] = static_cast<UCHAR>(selector >> 8);
        ULONG written = 0;
        ULONG needed = 0;
        ASSERT_EQ(FuncSetIcs(adapter_.get(), nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
        DrainQueues();
    }
    // The one ICS log file in the drivers folder.
    Bytes LogFile()
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("IcsLog_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bin") {
                auto bytes = kshim::host::FilesRead("\\SystemRoot\\System32\\drivers\\" + name);
                return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
            }
        }
        return {};
    }
    static ULONG U32At(const Bytes& b, size_t at)
    {
        ULONG v = 0;
        std::memcpy(&v, b.data() + at, sizeof(v));
        return v;
    }
    static USHORT U16At(const Bytes& b, size_t at)
    {
        USHORT v = 0;
        std::memcpy(&v, b.data() + at, sizeof(v));
        return v;
    }
};

TEST_F(IcsLog, SnifferRecordsQueueOnlyWhileLoggingIsOnAndTheFirstFollowsATimeSync)
{
    Bytes record = {8, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ProcessIcsLog(adapter_.get(), record.data(), 8), STATUS_SUCCESS);
    EXPECT_TRUE(TakeIcs().empty());

    SwitchIcs(3, 1);
    EXPECT_EQ(adapter_->FwDump.IcsLoggingDynamic, 1);
    EXPECT_EQ(ProcessIcsLog(adapter_.get(), record.data(), 8), STATUS_SUCCESS);
    auto posted = TakeIcs();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].id, 0x80000001u);
    EXPECT_EQ(posted[0].payload, Bytes{1});
    EXPECT_EQ(posted[1].id, 0x80000002u);
    RunAll(posted);
    // The file is open: the next record is only written.
    EXPECT_EQ(ProcessIcsLog(adapter_.get(), record.data(), 8), STATUS_SUCCESS);
    posted = TakeIcs();
    ASSERT_EQ(posted.size(), 1u);
    RunAll(posted);

    const Bytes log = LogFile();
    ASSERT_EQ(log.size(), 24u + 2 * (16u + 8u));
    EXPECT_EQ(U32At(log, 0), 0x44D9C99Au);  // the ICS record magic
    EXPECT_EQ(U16At(log, 12), ICS_RECORD_TYPE_TIME_SYNC);
    EXPECT_EQ(U16At(log, 24 + 12), ICS_RECORD_TYPE_PACKET);
    EXPECT_EQ(U16At(log, 24 + 14), 8u);
}

TEST_F(IcsLog, AFailedOpenPostIsReturnedAndTheRecordIsNotQueued)
{
    SwitchIcs(0, 1);
    EXPECT_EQ(adapter_->FwDump.IcsLogging[0], 1);
    // The halt's thread teardown sets the stop mark; written here to reach the refused post.
    adapter_->StopThreads = 1;  // internal commands are refused
    Bytes record = {4, 0, 1, 2};
    EXPECT_EQ(ProcessIcsLog(adapter_.get(), record.data(), 4), STATUS_UNSUCCESSFUL);
    adapter_->StopThreads = 0;  // written back for the teardown
    EXPECT_TRUE(TakeIcs().empty());
}

Bytes PhyRaw(ULONG n, ULONG tag, size_t words = ICS_PHY_RAW_WORDS)
{
    Bytes p(ICS_PHY_RAW_DATA_OFFSET + 4 * words, 0);
    PutU32(p, ICS_PHY_RAW_TAG_OFFSET, tag);
    PutU32(p, ICS_PHY_RAW_COUNT_OFFSET, n);
    for (size_t i = 0; i < words; ++i) {
        p[ICS_PHY_RAW_DATA_OFFSET + 4 * i] = 0x12;  // big-endian 0x120000ii
        p[ICS_PHY_RAW_DATA_OFFSET + 4 * i + 3] = static_cast<UCHAR>(i);
    }
    return p;
}

TEST_F(IcsLog, PhyRawWordsBecomeARecordOfTheirCount)
{
    Bytes payload = PhyRaw(3, 0xCAFE);
    nicExtEventPhyIcsRawData(adapter_.get(), payload.data(), static_cast<ULONG>(payload.size()));
    EXPECT_EQ(adapter_->FwDump.IcsLogOpen, 1);
    const Bytes log = LogFile();
    ASSERT_EQ(log.size(), 28u);
    EXPECT_EQ(U32At(log, 0), 0x44D9C99Au);  // the ICS record magic
    EXPECT_EQ(U16At(log, 4), 0u);
    EXPECT_EQ(U32At(log, 8), 0xCAFEu);
    EXPECT_EQ(U16At(log, 12), ICS_RECORD_TYPE_PHY_RAW);
    EXPECT_EQ(U16At(log, 14), 12u);
    EXPECT_EQ(U32At(log, 16), 0x12000000u);
    EXPECT_EQ(U32At(log, 24), 0x12000002u);
}

TEST_F(IcsLog, APhyRawCountBeyondTheEventIsCutToWhatItCarries)
{
    // A count above the 256-word area, in an event that carries 10 words.
    Bytes payload = PhyRaw(100000, 1, 10);
    nicExtEventPhyIcsRawData(adapter_.get(), payload.data(), static_cast<ULONG>(payload.size()));
    EXPECT_EQ(LogFile().size(), 16u + 40u);
    // An event without its data area is dropped.
    payload.resize(ICS_PHY_RAW_DATA_OFFSET - 1);
    nicExtEventPhyIcsRawData(adapter_.get(), payload.data(), static_cast<ULONG>(payload.size()));
    EXPECT_EQ(LogFile().size(), 16u + 40u) << "nothing written";
}

TEST_F(IcsLog, APhyRawBlockAbovePassiveLevelIsNotWrittenInPlace)
{
    Bytes payload = PhyRaw(3, 1);
    kshim::host::FileOpensClear();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    nicExtEventPhyIcsRawData(adapter_.get(), payload.data(), static_cast<ULONG>(payload.size()));
    KeLowerIrql(old);
    EXPECT_TRUE(kshim::host::FileOpens().empty()) << "no file is opened above passive level";
    auto posted = TakeIcs();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, 0x80000001u);
    EXPECT_EQ(adapter_->FwDump.IcsLogFile, nullptr);
}

}  // namespace
}  // namespace fwstatustest
