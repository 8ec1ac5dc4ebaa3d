// The control-thread executor: its guards, where each internal command goes, link loss, core-dump
// and ICS log files, the calibration walk and the connection-start time-out.
#include "support/os_requests.h"
#include <filesystem>

#include "kshim/host/eventlog.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/qzcmd.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "ctrl_fixture.h"
#include "platform/ndis6/n6indicate.h"
#include "hal/chips/qzarvel2x.h"
#include "support/join_steps.h"
#include "support/crossings.h"

namespace ctrltest {
namespace {

using kshim::host::TraceContains;

// The firmware's assert dump begins (its first chunk, event 0xF0 of the main processor): the event path
// marks the firmware asserted, and every unified command is refused until an error recovery clears the
// mark. The dump's own commands posted to the control thread stay queued (the fixture gives them back).
void FirmwareAsserts(PMP_ADAPTER adapter)
{
    std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET, 0);
    const char chunk[] = "<dump header>";
    view.insert(view.end(), chunk, chunk + sizeof(chunk) - 1);
    view[FW_EVENT_VIEW_ID_OFFSET] = 0xF0;
    ProcessAssertDumpEvent(adapter, view.data(), view.data() + FW_EVENT_VIEW_PAYLOAD_OFFSET, sizeof(chunk) - 1);
    ASSERT_EQ(ReadOnce(adapter->FwDump.FwAsserted), 1);
}

// ---- guards and dispatch ---------------------------------------------------------------------------------------
TEST_F(ExecutorTest, EveryCommandIsDroppedWhileTheAdapterHaltsIsSuspendedOrDoesNotAnswer)
{
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_NOT_RESPONDING, ADAPTER_FLAG_PCI_SUSPENDED}) {
        AdapterSetFlag(adapter_.get(), flag, "test");
        kshim::host::TraceClear();
        Run(INTERNAL_CMD_MLME_PERIODIC);
        Run(INTERNAL_CMD_ERROR_RECOVERY, U32(RECOVERY_IO_FAIL));
        Run(0x10000005);
        EXPECT_EQ(qzltest::NotBuiltCalls(), 0u) << std::hex << flag;
        // An unknown id's trace is its only outcome: none shows the id was dropped before the dispatch.
        EXPECT_FALSE(TraceContains("unknown internal command id")) << std::hex << flag;
        AdapterClearFlag(adapter_.get(), flag, "test");
    }
}

TEST_F(ExecutorTest, AnIdNoRowNamesIsTracedAndHasNoOtherEffect)
{
    Run(0x10000005, U32(1));
    EXPECT_TRUE(TraceContains("unknown internal command id 0x10000005 dropped"));  // its only outcome
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
    EXPECT_EQ(adapter_->Cmd.ControlQueue.Count, 0u);
}

TEST_F(ExecutorTest, NoPortOrAPortWithoutAdapterDoesNothing)
{
    EXPECT_EQ(NdisCommonHifControlThreadHandler(nullptr, INTERNAL_CMD_MLME_PERIODIC, nullptr, 0),
              STATUS_INVALID_PARAMETER);
    MP_PORT orphan = {};
    EXPECT_EQ(NdisCommonHifControlThreadHandler(&orphan, INTERNAL_CMD_MLME_PERIODIC, nullptr, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
}

struct RouteCase {
    ULONG id;
    std::vector<UCHAR> payload;
    const char* service;  // the service the command reaches
    size_t calls;
};

TEST_F(ExecutorTest, EachCommandReachesItsService)
{
    const RouteCase cases[] = {
        // Level 2 is neither 0, 8 nor 16: it is kept without a firmware command, the PM bit cleared.
        {INTERNAL_CMD_POWER_MGMT_MODE, U32(2), "MlmeSetPsmBit", 0},
        // Built: a firmware without factory calibration gets no calibration file.
        {INTERNAL_CMD_CAL_WRITE, {}, "writeFactCalfile", 0},
        // Built: both logs on (then off) through the dynamic switch (below).
        {INTERNAL_CMD_DYNAMIC_ICS_ON, {}, "setDynamicICS", 0},
        {INTERNAL_CMD_DYNAMIC_ICS_OFF, {}, "setDynamicICS", 0},
        // Built: no connection waits for its multi-channel start.
        {INTERNAL_CMD_MCC_SWITCH, U32(0), "MultiChannelSwitchExec", 0},
        // Built: a chip that does not program dual-band concurrency has nothing to switch off.
        {INTERNAL_CMD_DBDC_DISABLE, {}, "MultiBandDisableDbdcDecision", 0},
        // The disconnect request stops the push-button setup before anything else, which forgets
        // the connect target (below).
        {INTERNAL_CMD_DISCONNECT, U32(0), "MlmeCntlResetConnectTarget", 0},
        // Built: port 0 is no group owner in a client-join period.
        {INTERNAL_CMD_MCAST_CON_ABORT, U32(0), "MultiChannelMcastConAbortExec", 0},
        // Mode 11 on a port without VHT is lowered to 5, an HT mode (below).
        {INTERNAL_CMD_SET_PHY_MODE, U32(11), "MlmeInfoSetHtVht", 0},
    };
    // The connect target as the port's creation leaves it: no BSSID named.
    const UCHAR none[6] = {};
    ASSERT_EQ(std::memcmp(port0_->Mlme.Req.DesiredBssid, none, 6), 0);
    // A mode without HT first, through the same command: the port's HT is off.
    Run(INTERNAL_CMD_SET_PHY_MODE, U32(PHY_11BG_MIXED));
    ASSERT_EQ(port0_->Rate.HtEnable, 0);
    for (const RouteCase& c : cases) {
        kshim::host::TraceClear();
        Run(c.id, c.payload);
        EXPECT_EQ(qzltest::NotBuiltCalls(c.service), c.calls) << std::hex << c.id;
        EXPECT_EQ(qzltest::NotBuiltCalls(), c.calls) << std::hex << c.id;
    }
    EXPECT_EQ(adapter_->Ps.CurrentMode, 2u);
    Run(INTERNAL_CMD_DYNAMIC_ICS_ON, {});
    EXPECT_EQ(adapter_->FwDump.IcsLogging[0], 1);
    EXPECT_EQ(adapter_->FwDump.IcsLogging[1], 1);
    Run(INTERNAL_CMD_DYNAMIC_ICS_OFF, {});
    EXPECT_EQ(adapter_->FwDump.IcsLogging[0], 0);
    EXPECT_EQ(adapter_->FwDump.IcsLogging[1], 0);
    const UCHAR any[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(port0_->Mlme.Req.DesiredBssid, any, 6), 0) << "the connect target is forgotten";
    EXPECT_EQ(port0_->Rate.HtEnable, 1) << "the HT settings of mode 5";
    // The wireless mode is traced by name: the name goes nowhere else, so its line is the only outcome.
    EXPECT_TRUE(TraceContains("wireless mode PHY_11VHT for port 0"));
    // The OS's default key id set at dispatch level: the property handler keeps it in the port and
    // posts the key code's command for port 0, which keeps it in the adapter's key-id byte.
    WDI_DEFAULT_KEY_ID_PARAMETERS key{};
    key.KeyId = 3;
    kshim::host::WdiRequest request = kshim::host::NewWdiRequest(31, kshim::host::WdiMessage(0, 1), 0);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    const NTSTATUS set = WdiPropertySetDefaultKeyId(adapter_.get(), kshim::host::WdiRequestHandle(request), &key);
    KeLowerIrql(irql);
    WifiRequestComplete(kshim::host::WdiRequestHandle(request), set, 0);
    ASSERT_EQ(set, STATUS_SUCCESS);
    EXPECT_EQ(port0_->Xmit.DefaultKeyIndex, 3);
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 0) << "not before the command ran";
    EXPECT_EQ(RunPosted(), std::vector<ULONG>{INTERNAL_CMD_DEFAULT_KEY_ID});
    EXPECT_EQ(adapter_->Keys.Bip.KeyId, 3);
    // The error recovery is built: the request reaches it. This adapter was never brought up, so the
    // recovery ends after its first step, which takes the firmware's assert mark back (commands go to
    // the firmware again).
    ASSERT_NO_FATAL_FAILURE(FirmwareAsserts(adapter_.get()));
    Run(INTERNAL_CMD_ERROR_RECOVERY, U32(RECOVERY_FW_CMD_TIMEOUT));
    EXPECT_EQ(ReadOnce(adapter_->FwDump.FwAsserted), 0);
}

TEST_F(ExecutorTest, RecoveryRunsOnlyForAPayloadOfExactlyFourBytes)
{
    // The firmware asserted: a recovery that ran would take the mark back.
    ASSERT_NO_FATAL_FAILURE(FirmwareAsserts(adapter_.get()));
    for (size_t size : {0u, 2u, 8u}) {
        kshim::host::TraceClear();
        Run(INTERNAL_CMD_ERROR_RECOVERY, std::vector<UCHAR>(size, 1));
        EXPECT_EQ(ReadOnce(adapter_->FwDump.FwAsserted), 1) << size;
        // Nothing else happens on a refusal: its line is its only other outcome.
        EXPECT_TRUE(TraceContains("recovery request of")) << size;
    }
    Run(INTERNAL_CMD_ERROR_RECOVERY, U32(RECOVERY_IO_FAIL));
    EXPECT_EQ(ReadOnce(adapter_->FwDump.FwAsserted), 0) << "a request of four bytes runs the recovery";
}

TEST_F(ExecutorTest, APortIndexFromThePayloadOutsideThePortsIsRefused)
{
    // Port 7 does not exist, port 3 is absent, and two bytes are not an index.
    for (const std::vector<UCHAR>& payload : {U32(7), U32(3), std::vector<UCHAR>{0, 0}}) {
        kshim::host::TraceClear();
        Run(INTERNAL_CMD_DEFAULT_KEY_ID, payload);
        Run(INTERNAL_CMD_LINK_LOSS, payload);
        EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
    }
}

// The periodic jobs of the control thread, each seen by what it changes (the station's second is seen by
// the firmware command it sends, in the periodic tests).
TEST_F(ExecutorTest, ThePeriodicCommandsReachTheirJobs)
{
    Run(INTERNAL_CMD_MLME_PERIODIC);
    EXPECT_EQ(adapter_->Mlme.Periodic.Ticks, 1u);
    // "LowPowerEnable" 2 gives the chip's low-power set-up the low-power mode.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"LowPowerEnable", 2}, {"EthernetDetection", 1}}));
    AsicArvel2xLowPowerEnableInit(adapter_.get());
    ASSERT_EQ(adapter_->LowPower.LowPowerMode, 1);
    // A pacing period of a station that is not connected ends. A period starts only for a connected
    // station while the adapter's power-save mode is 1 (MlmePowerConsumptionCtrl), and no step of the
    // driver sets that mode to 1: the period is set here to see its end.
    adapter_->Xmit.PowerConsumptionPeriod = 2;  // MlmePowerConsumptionCtrl's, which no mode of the driver reaches
    Run(INTERNAL_CMD_POWER_CONSUMPTION);
    EXPECT_EQ(adapter_->Xmit.PowerConsumptionPeriod, 0);
    // With "EthernetDetection" port 0's timers include the radio poll's, armed for "EthernetDetectionInterval"
    // (default 5000 ms). On an adapter that does not run the poll asks the firmware nothing and only arms
    // its timer again. The clock stands still while the armed timer is looked at.
    kshim::host::ClockSetManual();
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
    PLATFORM_TIMER& radio = adapter_->Mlme.Periodic.RadioTimer;
    ASSERT_EQ(radio.Pending.load(), 1);
    PlatformCancelTimer(&radio, nullptr);  // as its expiry leaves it
    ASSERT_EQ(radio.Pending.load(), 0);
    Run(INTERNAL_CMD_RADIO_PERIODIC);
    EXPECT_EQ(radio.Pending.load(), 1);
    EXPECT_EQ(radio.PeriodMs, 5000u);
    EXPECT_EQ(MlmePortFreeTimer(adapter_.get(), port0_), STATUS_SUCCESS);
}

// ---- link loss ---------------------------------------------------------------------------------------------------
// An event view as the firmware-event dispatch hands it to a handler: the header with its length, then the payload.
std::vector<UCHAR> EventView(UCHAR id, const std::vector<UCHAR>& payload)
{
    std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET, 0);
    view.insert(view.end(), payload.begin(), payload.end());
    const USHORT length = static_cast<USHORT>(FW_EVENT_HEADER_LENGTH + payload.size());
    std::memcpy(view.data() + FW_EVENT_VIEW_HEADER_OFFSET, &length, sizeof(length));
    view[FW_EVENT_VIEW_ID_OFFSET] = id;
    return view;
}

// The firmware's wake event of a lost association (0x71) keeps the wake reason and posts port 0's link
// loss; the link loss keeps the BSSID, takes the link down and tells the OS of the wake first.
TEST_F(ExecutorTest, LinkLossKeepsTheBssidAndIndicatesAPendingWakeFirst)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
    const UCHAR bssid[MAC_ADDR_LEN] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    qzl_test::Associate(adapter_.get(), port0_, bssid);
    ASSERT_NE(port0_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    ASSERT_EQ(std::memcmp(port0_->Bssid, bssid, MAC_ADDR_LEN), 0);
    (void)RunPosted();
    // The device add's event-log switch and device object (the shell adapter is not the device's context).
    adapter_->Fdo = WdfDeviceWdmGetDeviceObject(adapter_->Device);  // EvtDriverDeviceAdd's (see above)
    adapter_->EnableSystemEventLog = 1;  // EvtDriverDeviceAdd's (see above)
    // The OS's dialogue idle, as a reset leaves it: a disassociation may go to the OS.
    PlatformIndicateResetAllStatus(adapter_.get(), port0_);
    kshim::host::ErrorLogClear();
    kshim::host::WifiClearIndications();
    // A link up still running when the loss comes: the link up's first step sets the mark and its last
    // clears it, so only a link up under way shows it.
    port0_->Mlme.Cntl.LinkUpInProgress = 1;  // the link up's first step (MlmeCntLinkUp): its mark alone, mid-way
    ProcessWowEvent(adapter_.get(), 0x71);
    ASSERT_EQ(adapter_->Wake.PendingWakeIndication, 1u);
    ASSERT_EQ(adapter_->Wake.WakeReason, 0x1001u) << "an access point's association lost: a wake the OS hears of";
    const std::vector<ULONG> ran = RunPosted();
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran[0], static_cast<ULONG>(INTERNAL_CMD_LINK_LOSS));
    EXPECT_EQ(std::memcmp(port0_->LastBssid, bssid, MAC_ADDR_LEN), 0);
    EXPECT_EQ(adapter_->Wake.PendingWakeIndication, 0u);
    EXPECT_EQ(port0_->Mlme.Cntl.LinkUpInProgress, 0);  // the link went down
    EXPECT_EQ(adapter_->Wake.WakeReason, 0u) << "the wake reason went to the OS and was emptied";
    // The OS learns of the loss: port 0, the BSSID, reason 2 (WDI status 2), caller code 107.
    std::vector<qzltest::Disassociation> told = qzltest::Disassociations();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].port, 0u);
    EXPECT_EQ(told[0].peer, std::vector<uint8_t>(bssid, bssid + MAC_ADDR_LEN));
    EXPECT_EQ(told[0].status, 2u);
    EXPECT_EQ(told[0].caller, 107u);

    // Without a pending wake indication nothing is indicated but the disassociation: the wake reason a
    // wake-reason event kept (code 0, a packet) stays.
    kshim::host::TraceClear();
    kshim::host::ErrorLogClear();
    kshim::host::WifiClearIndications();
    PlatformIndicateResetAllStatus(adapter_.get(), port0_);
    const std::vector<UCHAR> wake = EventView(0x62, {0});
    ProcessWoWWakeReasonEvent(adapter_.get(), const_cast<PUCHAR>(wake.data()));
    ASSERT_EQ(adapter_->Wake.WakeReason, 1u);
    Run(INTERNAL_CMD_LINK_LOSS, U32(0));
    EXPECT_EQ(adapter_->Wake.WakeReason, 1u) << "no pending wake indication: the reason is kept";
    EXPECT_EQ(qzltest::Disassociations().size(), 1u);
}

// ---- core dump ---------------------------------------------------------------------------------------------------
TEST_F(ExecutorTest, ADumpEndWithNoFileOpenDoesNothing)
{
    Run(INTERNAL_CMD_CORE_DUMP_FILE, {0});
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
    EXPECT_EQ(adapter_->Cmd.ControlQueue.Count, 0u);
}

TEST_F(ExecutorTest, ADumpStartOpensTheFileAndAFailureLeavesItMarkedClosed)
{
    // No file root: the open fails.
    kshim::host::FileOpensClear();
    Run(INTERNAL_CMD_CORE_DUMP_FILE, {1});
    std::vector<kshim::host::FileOpenRecord> opens = kshim::host::FileOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "\\SystemRoot\\System32\\drivers\\CoreDump");
    EXPECT_FALSE(NT_SUCCESS(opens[0].status));
    EXPECT_EQ(adapter_->FwDump.CoreDumpFile, nullptr);
    EXPECT_EQ(adapter_->FwDump.CoreDumpOpen, 0);
}

class FileExecutorTest : public ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        char pattern[] = "/tmp/qzl-ctrl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        kshim::host::FilesSetRoot(root_);
        ASSERT_TRUE(kshim::host::FilesWrite("\\SystemRoot\\System32\\drivers\\placeholder", {}));
    }
    void TearDown() override
    {
        ExecutorTest::TearDown();
        kshim::host::FilesSetRoot("");
        std::filesystem::remove_all(root_);
    }
    std::vector<uint8_t> Read(const std::string& name)
    {
        auto bytes = kshim::host::FilesRead(name);
        return bytes ? *bytes : std::vector<uint8_t>{};
    }
    // The firmware's core dump as its unified event hands it over: the dump starts (its file open and
    // its text posted to the control thread, its bytes counted), and the control thread runs what was
    // posted, which opens the file.
    void DumpStarts(const std::string& text)
    {
        FwDumpTakeUnifiedCoreDump(adapter_.get(), reinterpret_cast<const UCHAR*>(text.data()),
                                  static_cast<ULONG>(text.size()));
        ASSERT_EQ(adapter_->FwDump.CoreDumpInProgress, 1);
        ASSERT_EQ(adapter_->FwDump.CoreDumpByteCount, text.size());
        ASSERT_EQ(RunPosted(), (std::vector<ULONG>{INTERNAL_CMD_CORE_DUMP_FILE, INTERNAL_CMD_CORE_DUMP_DATA}));
        ASSERT_EQ(adapter_->FwDump.CoreDumpOpen, 1);
    }
    std::string root_;
};

TEST_F(FileExecutorTest, ADumpEndingWithItsFileOpenReportsTheStallAndAsksForRecoveryKindSix)
{
    ASSERT_EQ(qzl_test::OsSupportsPlatformReset(adapter_.get()), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"FwStallRecovery", 0xF}}));  // reason 8 is outside the default 7
    kshim::host::WifiClearIndications();
    ASSERT_NO_FATAL_FAILURE(DumpStarts(";;[CONNSUB] coredump start"));
    Run(INTERNAL_CMD_CORE_DUMP_FILE, {0});
    EXPECT_EQ(adapter_->FwDump.CoreDumpOpen, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpByteCount, 0u);
    EXPECT_EQ(adapter_->FwDump.CoreDumpFile, nullptr);
    EXPECT_EQ(qzltest::StallIndications(), 1u);
    ASSERT_EQ(adapter_->Cmd.ControlQueue.Count, 1u);
    PINTERNAL_CMD posted = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue);
    EXPECT_EQ(posted->CmdId, 0x10000044u);
    EXPECT_EQ(posted->PortIndex, 0u);
    ASSERT_EQ(posted->PayloadLength, 4u);
    ULONG kind = 0;
    std::memcpy(&kind, posted->Payload, sizeof(kind));
    EXPECT_EQ(kind, static_cast<ULONG>(RECOVERY_SER_TIMEOUT));
    QzReturnInternalCmdBuffer(adapter_.get(), posted);
}

// The Bluetooth dump ("bt_coredump", with "EnableBtCoredumpExport" at its default 1) is reported by its
// own event: its end only closes the file.
TEST_F(FileExecutorTest, ADumpEndAfterTheAssertDumpOnlyClosesTheFile)
{
    ASSERT_EQ(qzl_test::OsSupportsPlatformReset(adapter_.get()), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"FwStallRecovery", 0xF}}));
    kshim::host::WifiClearIndications();
    ASSERT_NO_FATAL_FAILURE(DumpStarts("bt_coredump"));
    ASSERT_EQ(adapter_->FwDump.AssertDumpMark, 1);
    Run(INTERNAL_CMD_CORE_DUMP_FILE, {2});
    EXPECT_EQ(adapter_->FwDump.AssertDumpMark, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpOpen, 0);
    EXPECT_EQ(adapter_->FwDump.CoreDumpInProgress, 0);
    EXPECT_EQ(qzltest::StallIndications(), 0u);
    EXPECT_EQ(adapter_->Cmd.ControlQueue.Count, 0u);
}

TEST_F(FileExecutorTest, DumpDataGoesToTheOpenFileOnly)
{
    kshim::host::FileOpensClear();
    Run(INTERNAL_CMD_CORE_DUMP_DATA, {1, 2, 3});
    EXPECT_TRUE(kshim::host::FileOpens().empty()) << "3 bytes without an open file: nothing opened for them";
    // The dump's file, opened by its start command (emptied on open).
    Run(INTERNAL_CMD_CORE_DUMP_FILE, {1});
    ASSERT_EQ(adapter_->FwDump.CoreDumpOpen, 1);
    Run(INTERNAL_CMD_CORE_DUMP_DATA, {1, 2, 3});
    Run(INTERNAL_CMD_CORE_DUMP_DATA, {4, 5});
    EXPECT_EQ(Read("\\SystemRoot\\System32\\drivers\\CoreDump"), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// ---- ICS log -----------------------------------------------------------------------------------------------------
// One ICS packet whose first u16 is its length.
std::vector<UCHAR> IcsPacket(USHORT length, UCHAR fill)
{
    std::vector<UCHAR> packet(length, fill);
    std::memcpy(packet.data(), &length, sizeof(length));
    return packet;
}

TEST_F(ExecutorTest, AnIcsPacketWithTheLogClosedStillAdvancesTheCounterAndFreesItsBuffer)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));  // "IcsTimeSyncCnt" 1000
    // Four packets first: the time-sync record takes counter 0, the packets 1 to 4.
    for (int i = 0; i < 4; ++i) {
        Run(INTERNAL_CMD_ICS_WRITE, IcsPacket(4, 0xAB));
    }
    ASSERT_EQ(adapter_->FwDump.IcsRecordCounter, 5);
    kshim::host::TraceClear();
    Run(INTERNAL_CMD_ICS_WRITE, IcsPacket(10, 0xAB));
    EXPECT_EQ(adapter_->FwDump.IcsRecordCounter, 6);
    EXPECT_TRUE(TraceContains("ICS log closed: 26 bytes not written"));  // the closed log's only outcome
    // The pool check of the fixture's tear-down finds the record buffer returned.
}

TEST_F(ExecutorTest, AnIcsPacketThatLiesAboutItsLengthIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"IcsTimeSyncCnt", 1}}));
    std::vector<UCHAR> longer = IcsPacket(10, 0);
    longer.resize(6);  // says 10, carries 6
    // Lengths 1 and 0 are below the length field itself.
    for (const std::vector<UCHAR>& packet : {longer, std::vector<UCHAR>{1, 0}, std::vector<UCHAR>{0, 0}, std::vector<UCHAR>{}}) {
        Run(INTERNAL_CMD_ICS_WRITE, packet);
    }
    EXPECT_EQ(adapter_->FwDump.IcsRecordCounter, 0);
    EXPECT_EQ(CountTraces("dropped"), 4u);  // besides the counter, each drop's only outcome
    // The shortest packet, its length field alone, is kept: its time-sync record, then its own.
    Run(INTERNAL_CMD_ICS_WRITE, IcsPacket(2, 0));
    EXPECT_EQ(adapter_->FwDump.IcsRecordCounter, 2);
}

TEST_F(FileExecutorTest, OpeningTheIcsLogTwiceOpensItOnceAndClosingRunsEvenWhileHalting)
{
    kshim::host::FileOpensClear();
    Run(INTERNAL_CMD_ICS_FILE, {1});
    ASSERT_EQ(kshim::host::FileOpens().size(), 1u);
    ASSERT_EQ(adapter_->FwDump.IcsLogOpen, 1);
    kshim::host::FileOpensClear();
    Run(INTERNAL_CMD_ICS_FILE, {1});
    EXPECT_TRUE(kshim::host::FileOpens().empty()) << "already open";
    // The teardown closes the log with a zeroed argument after the adapter started halting.
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_NOT_RESPONDING, "test");
    Run(INTERNAL_CMD_ICS_FILE, {0, 0, 0, 0});
    EXPECT_EQ(adapter_->FwDump.IcsLogOpen, 0);
    EXPECT_EQ(adapter_->FwDump.IcsLogFile, nullptr);
    // An open is a command like any other: dropped (with the file root an open would succeed and say so).
    kshim::host::FileOpensClear();
    Run(INTERNAL_CMD_ICS_FILE, {1});
    EXPECT_TRUE(kshim::host::FileOpens().empty());
    EXPECT_EQ(adapter_->FwDump.IcsLogOpen, 0);
}

#pragma pack(push, 1)
struct IcsRecord {
    ICS_RECORD_HEADER header;
};
#pragma pack(pop)

TEST_F(FileExecutorTest, TheIcsLogCarriesHeadersAndATimeSyncRecordEveryIcsTimeSyncCntRecords)
{
    kshim::host::ClockSetManual();
    // 2024-01-01 00:00:00 UTC: 1 704 067 200 s after 1970.
    const int64_t unixSeconds = 1704067200;
    kshim::host::ClockSetSystemTime((unixSeconds + 11644473600LL) * 10000000LL);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"IcsTimeSyncCnt", 3}}));
    // The log's file, opened by its command: its name carries the time.
    kshim::host::FileOpensClear();
    Run(INTERNAL_CMD_ICS_FILE, {1});
    const std::vector<kshim::host::FileOpenRecord> opens = kshim::host::FileOpens();
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(adapter_->FwDump.IcsLogOpen, 1);
    for (UCHAR i = 0; i < 3; ++i) {
        Run(INTERNAL_CMD_ICS_WRITE, IcsPacket(static_cast<USHORT>(4 + i), static_cast<UCHAR>(0xA0 + i)));
    }
    kshim::host::ClockSetAuto();
    const std::vector<uint8_t> file = Read(opens[0].name);
    // Counter 0: time sync (counter 0), then packet (counter 1); counter 2: packet; counter 3: time sync,
    // then packet (counter 4).
    ASSERT_EQ(file.size(), 24u + (16 + 4) + (16 + 5) + 24u + (16 + 6));
    size_t at = 0;
    auto sync = [&](USHORT counter) {
        ICS_TIME_SYNC_RECORD r;
        std::memcpy(&r, file.data() + at, sizeof(r));
        EXPECT_EQ(r.Magic, 0x44D9C99Au);
        EXPECT_EQ(r.Version, 1);
        EXPECT_EQ(r.Counter, counter);
        EXPECT_EQ(r.Reserved, 0u);
        EXPECT_EQ(r.Type, 0x0110);
        EXPECT_EQ(r.Length, 8);
        EXPECT_EQ(r.UnixTimeNs, static_cast<ULONG64>(unixSeconds) * 1000000000ull);
        at += sizeof(r);
    };
    auto packet = [&](USHORT counter, USHORT length, UCHAR fill) {
        ICS_RECORD_HEADER h;
        std::memcpy(&h, file.data() + at, sizeof(h));
        EXPECT_EQ(h.Magic, 0x44D9C99Au);
        EXPECT_EQ(h.Version, 1);
        EXPECT_EQ(h.Counter, counter);
        EXPECT_EQ(h.Reserved, 0u);
        EXPECT_EQ(h.Type, 12);
        EXPECT_EQ(h.Length, length);
        at += sizeof(h);
        std::vector<uint8_t> expected = IcsPacket(length, fill);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + static_cast<long>(at)));
        at += length;
    };
    sync(0);
    packet(1, 4, 0xA0);
    packet(2, 5, 0xA1);
    sync(3);
    packet(4, 6, 0xA2);
    EXPECT_EQ(adapter_->FwDump.IcsRecordCounter, 5);
}

TEST_F(ExecutorTest, AnIcsTimeSyncCountOfZeroWritesNoTimeSyncRecord)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"IcsTimeSyncCnt", 0}}));
    UCHAR buffer[24] = {};  // one time-sync record
    EXPECT_FALSE(nicRxWriteIcsTimeSync(adapter_.get(), buffer));
    EXPECT_EQ(adapter_->FwDump.IcsRecordCounter, 0);
}

TEST_F(ExecutorTest, IcsPacketsPostedToTheIcsThreadAreWritten)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));  // "IcsTimeSyncCnt" 1000
    StartThreads();
    std::vector<UCHAR> packet = IcsPacket(8, 0x11);
    ASSERT_EQ(QZEnqueueIcsCmd(adapter_.get(), port0_, INTERNAL_CMD_ICS_WRITE, packet.data(), 8), STATUS_SUCCESS);
    // The record back in its pool (under the pool's lock) means the ICS thread is done with it.
    EXPECT_TRUE(Eventually([&] { return FreeCount(&adapter_->Cmd.IcsPool) == 64; }));
    EXPECT_EQ(adapter_->FwDump.IcsRecordCounter, 2) << "the time-sync record's counter 0, the packet's 1";
}

TEST_F(ExecutorTest, CommandsPostedToTheControlThreadAreCarriedOut)
{
    ASSERT_NO_FATAL_FAILURE(FirmwareAsserts(adapter_.get()));
    while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
        QzReturnInternalCmdBuffer(adapter_.get(), cmd);  // the dump's own commands: not this test's
    }
    StartThreads();
    const ULONG kind = RECOVERY_IO_FAIL;
    ASSERT_EQ(QZEnqueueInternalCmd(adapter_.get(), port0_, INTERNAL_CMD_ERROR_RECOVERY, &kind, sizeof(kind)),
              STATUS_SUCCESS);
    ASSERT_EQ(QZEnqueueInternalCmd(adapter_.get(), port0_, INTERNAL_CMD_MLME_PERIODIC, nullptr, 0), STATUS_SUCCESS);
    // The control thread counts the tick without a lock: it is read once the threads have settled.
    EXPECT_TRUE(Eventually([&] { return qzl_test::Settle() && adapter_->Mlme.Periodic.Ticks > 0; }));
    // Never brought up: the recovery takes the assert mark back and ends.
    EXPECT_EQ(ReadOnce(adapter_->FwDump.FwAsserted), 0);
}

// ---- runtime calibration -----------------------------------------------------------------------------------------
class CalibrationTest : public ExecutorTest {
protected:
    void SetUp() override
    {
        ExecutorTest::SetUp();
        saved_ = g_FactCalStore;
        // The load's read of the calibration file finds none (no file root here): no records held, a
        // fetch of every key due (the refresh mark).
        readFactlCalFile(adapter_.get());
        ASSERT_EQ(g_FactCalStore.Count, 0);
        ASSERT_EQ(g_FactCalStore.State, FACT_CAL_STATE_REFRESH);
        // Every firmware command is refused at once: no sender waits for an answer. A firmware command's
        // wait that timed out leaves that mark: here a wait of 1 ms for an answer that never comes.
        KEVENT answer;
        KeInitializeEvent(&answer, NotificationEvent, FALSE);
        ASSERT_EQ(QzCmdEventWait(adapter_.get(), &answer, -10000), STATUS_TIMEOUT);
        ASSERT_EQ(adapter_->FwCmd.CmdTimeout, 1);
        // The time-out also asked the control thread for a recovery, which this test does not run.
        PINTERNAL_CMD recovery = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue);
        ASSERT_NE(recovery, nullptr);
        EXPECT_EQ(recovery->CmdId, static_cast<ULONG>(INTERNAL_CMD_ERROR_RECOVERY));
        QzReturnInternalCmdBuffer(adapter_.get(), recovery);
        ASSERT_EQ(adapter_->Cmd.ControlQueue.Count, 0u);
    }
    void TearDown() override
    {
        g_FactCalStore = saved_;  // the driver's process-wide store as the test found it
        g_FactCalStore.Count = 0;  // as above: no walk under way for the next test
        ExecutorTest::TearDown();
    }
    // The calibration keys of the chip's HAL information (a chip's own set-up lists its fixed keys);
    // the test's keys show the walk, one of them a key that maps to no record.
    void Keys(std::initializer_list<ULONG> keys)
    {
        adapter_->HalInfo.FactoryCalIdCount = static_cast<ULONG>(keys.size());  // the chip's set-up (no chip here)
        ULONG i = 0;
        for (ULONG key : keys) {
            adapter_->HalInfo.FactoryCalIds[i++] = key;  // as above
        }
    }
    FACT_CAL_STORE saved_;
};

// The records the walk asks for reach the firmware in the end-to-end calibration tests (tests/fwlog);
// here the firmware refuses every command at once, so the walk itself shows.
TEST_F(CalibrationTest, AFullWalkAsksForEveryRecordThenPostsTheFileWrite)
{
    Keys({100, 150, 200});
    Run(INTERNAL_CMD_CAL_COLLECT);
    EXPECT_EQ(g_FactCalStore.Count, 3);
    EXPECT_EQ(g_FactCalStore.State, FACT_CAL_STATE_COLLECTED);
    EXPECT_NE(g_FactCalStore.StateTime, 0);
    ASSERT_EQ(adapter_->Cmd.ControlQueue.Count, 1u);
    PINTERNAL_CMD posted = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue);
    EXPECT_EQ(posted->CmdId, 0x10000047u);
    EXPECT_EQ(posted->PayloadLength, 0u);
    QzReturnInternalCmdBuffer(adapter_.get(), posted);

    // Running the write marks the file written.
    Run(INTERNAL_CMD_CAL_WRITE);
    EXPECT_EQ(g_FactCalStore.State, FACT_CAL_STATE_WRITTEN);

    // A finished walk asks for nothing more.
    kshim::host::TraceClear();
    Run(INTERNAL_CMD_CAL_COLLECT);
    EXPECT_EQ(g_FactCalStore.Count, 3);
    EXPECT_EQ(adapter_->Cmd.ControlQueue.Count, 0u);
}

TEST_F(CalibrationTest, AKeyThatMapsToNoRecordEndsTheWalk)
{
    Keys({100, 42, 200});
    Run(INTERNAL_CMD_CAL_COLLECT);
    EXPECT_EQ(g_FactCalStore.Count, FACT_CAL_CURSOR_ENDED);
    EXPECT_EQ(g_FactCalStore.State, 2);
    EXPECT_EQ(adapter_->Cmd.ControlQueue.Count, 0u);
}

// ---- connection-start time-out -----------------------------------------------------------------------------------
TEST_F(ExecutorTest, TheConnectionStartTimeOutAbortsARunningScanOnly)
{
    Run(INTERNAL_CMD_CONNECT_START_TIMEOUT);
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);

    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_SCANNING, "test");
    // The device add's event-log switch and device object (the shell adapter is not the device's context).
    adapter_->Fdo = WdfDeviceWdmGetDeviceObject(adapter_->Device);  // EvtDriverDeviceAdd's (see above)
    adapter_->EnableSystemEventLog = 1;  // EvtDriverDeviceAdd's (see above)
    kshim::host::ErrorLogClear();
    // A neighbour-AP record waiting for its scan is dropped with the scan.
    PNEIGHBOR_AP_INFO record = ScanAllocNeighborAPInfo(adapter_.get());
    ASSERT_NE(record, nullptr);
    ScanNeighborAPInfoListInsertTail(adapter_.get(), &adapter_->NeighborApList, record);
    // The scan's collection of the neighbour reports marks the list parsed (MlmeCntCollectRnrFromScanTab,
    // on a 6 GHz-capable HE port after a scan); this adapter has no scan table.
    adapter_->NeighborApList.Parsed = 1;  // MlmeCntCollectRnrFromScanTab's: no scan table here
    Run(INTERNAL_CMD_CONNECT_START_TIMEOUT);
    EXPECT_TRUE(TraceContains("roaming-candidate merge without storage"));  // no scan table: the merge's only outcome
    EXPECT_EQ(adapter_->NeighborApList.Count, 0u);
    EXPECT_EQ(adapter_->NeighborApList.Parsed, 0u);
    // The scan abort went to the firmware and wrote its event-log entry.
    bool abortLogged = false;
    for (const auto& e : kshim::host::ErrorLogSnapshot()) {
        abortLogged = abortLogged || e.errorCode == 0x400203EBu;
    }
    EXPECT_TRUE(abortLogged);
    EXPECT_FALSE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_SCANNING));
}

// ---- WiFiCx peers ------------------------------------------------------------------------------------------------
TEST_F(ExecutorTest, PeerCommandsNeedAnAddressAStationPortAndItsNetAdapter)
{
    Run(INTERNAL_CMD_ADD_PEER, {1, 2, 3});
    EXPECT_TRUE(TraceContains("without a peer address"));  // the refusal's only outcome
    const std::vector<UCHAR> peer = {2, 0, 0, 0, 0, 1};
    kshim::host::TraceClear();
    Run(INTERNAL_CMD_ADD_PEER, peer);  // port 0 has no net adapter
    EXPECT_EQ(qzltest::NotBuiltCalls(), 0u);
    // Only the bit port 0's user configuration sets: not connected, not connecting.
    EXPECT_EQ(port0_->ConnectionFlags, 0x20u);
}

}  // namespace
}  // namespace ctrltest
