// The WDI intake: tasks one at a time, properties on their port's work item, refusals, the
// command history and the flush at teardown.
#include "Common/qzcmd_scan.h"
#include "kshim/host/wifi_service.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "support/eventually.h"
#include "wdi_support.h"

namespace {

using kshim::host::WdiRequest;
using wdi_test::WdiTest;

constexpr NTSTATUS kIntakeRefused = static_cast<NTSTATUS>(0xC0000001);
// The fast-transition parameters with status 0: the handler refuses them outside an FT authentication.
const std::vector<uint8_t> kFtStatusZero = kshim::host::WdiTlv(0x0283, {0, 0, 0, 0});

TEST_F(WdiTest, TaskPredicateAndRows)
{
    for (ULONG id : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 14u, 15u, 17u, 90u, 92u, 100u, 102u, 105u, 109u, 136u}) {
        EXPECT_TRUE(QZCxIsWdiTaskMessage(id)) << id;
    }
    for (ULONG id : {1u, 29u, 34u, 75u, 255u}) {
        EXPECT_FALSE(QZCxIsWdiTaskMessage(id)) << id;
    }
    EXPECT_EQ(WdiFindTaskRow(92), WDI_TASK_ROW_NONE);
    EXPECT_EQ(WdiFindTaskRow(WDI_TASK_DUMMY_ID), WDI_TASK_ROW_NONE);
    EXPECT_EQ(g_WdiTaskTable[WdiFindTaskRow(WDI_TASK_ROAM)].CompletionCode, WDI_INDICATION_ROAM_COMPLETE);
}

// What the intake refuses before anything runs, and how each refusal is completed.
TEST_F(WdiTest, RefusedRequestsAreCompletedAtOnce)
{
    struct Case {
        const char* what;
        uint16_t id;
        size_t messageBytes;  // 0: the whole header
        size_t output;
        NTSTATUS status;
        uint32_t written;
    };
    const Case cases[] = {
        {"property without a row", 200, 0, 64, kIntakeRefused, 16},
        {"task without a row", 92, 0, 64, kIntakeRefused, 16},
        {"output shorter than the header", 200, 0, 8, kIntakeRefused, 8},
        {"input shorter than the header", 47, 8, 64, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> message = kshim::host::WdiMessage(0, 3);
        if (c.messageBytes != 0) {
            message.resize(c.messageBytes);
        }
        WdiRequest r = os_.SendWdiRequest(device_, c.id, message, c.output);
        ASSERT_TRUE(r.Wait()) << c.what;
        EXPECT_EQ(r.Status(), c.status) << c.what;
        EXPECT_EQ(r.BytesWritten(), c.written) << c.what;
        EXPECT_EQ(r.Completions(), 1) << c.what;
    }
    EXPECT_EQ(Block().TaskPending, 0);
}

TEST_F(WdiTest, ASecondTaskIsRefusedWhileOneIsPendingAndItsHistoryStaysOpen)
{
    WdiRequest connect = Make(WDI_TASK_CONNECT, 0, 77);
    Record(connect);
    WdiRequest scan = Send(WDI_TASK_SCAN, 0, 78);
    EXPECT_EQ(scan.Status(), kIntakeRefused);
    EXPECT_EQ(scan.BytesWritten(), 16u);
    EXPECT_EQ(Block().PendingMessageId, static_cast<ULONG>(WDI_TASK_CONNECT));
    const WDI_COMMAND_HISTORY_ENTRY* e = FindHistory(WDI_TASK_SCAN, 78);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Done, 0);
    EXPECT_EQ(e->Status, kIntakeRefused);

    // A property is still taken.
    WdiRequest property = Send(97, 0, 79);
    EXPECT_TRUE(property.Completed());
    ASSERT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(connect), STATUS_SUCCESS, 0);
}

// A resume leaves the adapter's "back from low power" mark (flag 0x4) until its power state is restored;
// the first task the OS sends after it ends that wait (received frames on ring 0 stop waiting), even a
// task no row serves (92, refused after it). A task refused because another is pending leaves it.
TEST_F(WdiTest, TheFirstTaskAfterAResumeEndsItsWaitForThePowerState)
{
    WdiRequest connect = Make(WDI_TASK_CONNECT, 0, 80);
    Record(connect);
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_LOW_POWER_RETURN, "test: the resume's D0 entry");
    EXPECT_EQ(Send(WDI_TASK_SCAN, 0, 81).Status(), kIntakeRefused);
    EXPECT_TRUE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_LOW_POWER_RETURN));
    ASSERT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(connect), STATUS_SUCCESS, 0);

    EXPECT_EQ(Send(92, 0, 82).Status(), kIntakeRefused);
    EXPECT_FALSE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_LOW_POWER_RETURN));
}

TEST_F(WdiTest, TasksAreRefusedWhileTheAdapterHalts)
{
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    WdiRequest scan = Send(WDI_TASK_SCAN, 0, 5);
    AdapterClearFlag(Adapter(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    EXPECT_EQ(scan.Status(), kIntakeRefused);
    EXPECT_EQ(Block().TaskPending, 0);
}

// A task taken before the adapter began to halt, whose work item runs after: completed with the
// refusal, and the block is free again.
TEST_F(WdiTest, ATaskWhoseWorkItemRunsAfterTheHaltBeganIsRefusedThere)
{
    kshim::host::SystemWorkersHold(true);
    WdiRequest scan = os_.SendWdiRequest(device_, WDI_TASK_SCAN, kshim::host::WdiMessage(0, 21), 64);
    EXPECT_FALSE(scan.Completed());
    EXPECT_EQ(Block().TaskPending, 1);
    AdapterSetFlag(Adapter(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    kshim::host::SystemWorkersHold(false);
    ASSERT_TRUE(scan.Wait());
    AdapterClearFlag(Adapter(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    EXPECT_EQ(scan.Status(), kIntakeRefused);
    EXPECT_EQ(scan.Completions(), 1);
    EXPECT_EQ(Block().TaskPending, 0);
}

// A task whose handler fails before starting the work ends with that failure, once, and the next
// task is taken: a scan without its parameters.
TEST_F(WdiTest, ATaskWhoseHandlerFailsEndsWithItsStatusAndFreesTheBlock)
{
    for (uint32_t transaction : {11u, 12u}) {
        WdiRequest scan = Send(WDI_TASK_SCAN, 0, transaction);
        EXPECT_EQ(scan.Status(), NDIS_STATUS_INVALID_DATA);
        EXPECT_EQ(scan.Completions(), 1);
        KeFlushQueuedDpcs();
        EXPECT_EQ(Block().TaskPending, 0);
        EXPECT_EQ(Block().RowIndex, WDI_TASK_ROW_NONE);
    }
    // The work item marks its history entry when the handler has returned.
    QZCxFlushWorkItem(Adapter());
    const WDI_COMMAND_HISTORY_ENTRY* e = FindHistory(WDI_TASK_SCAN, 12);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Done, 1);
    EXPECT_EQ(e->Status, NDIS_STATUS_INVALID_DATA);
    EXPECT_TRUE(kshim::host::WifiIndications().empty());
}

// Properties complete with their handler's status (the fast-transition parameters outside an FT
// authentication are refused by their handler); the statistics and dialog-token queries, whose
// handlers answer, are completed once by their handlers.
TEST_F(WdiTest, PropertiesCompleteWithTheirHandlersStatusOnce)
{
    WdiRequest ft = Send(127, 0, 167, kFtStatusZero);
    EXPECT_EQ(ft.Status(), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ft.Completions(), 1);
    for (uint16_t id : {uint16_t{WDI_GET_STATISTICS}, uint16_t{WDI_GET_NEXT_ACTION_FRAME_DIALOG_TOKEN}}) {
        WdiRequest r = Send(id, 0, 40 + id, {}, 1024);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS) << id;
        EXPECT_EQ(r.Completions(), 1) << id;
    }
}

// One property per port at a time: a second one while the first is still queued is refused rather
// than lost; the first still completes.
TEST_F(WdiTest, ASecondPropertyWhileThePortsWorkItemHoldsOneIsRefused)
{
    kshim::host::SystemWorkersHold(true);
    WdiRequest first = os_.SendWdiRequest(device_, 127, kshim::host::WdiMessage(0, 1, kFtStatusZero), 64);
    WdiRequest second = os_.SendWdiRequest(device_, 127, kshim::host::WdiMessage(0, 2, kFtStatusZero), 64);
    EXPECT_FALSE(first.Completed());
    ASSERT_TRUE(second.Completed());
    EXPECT_EQ(second.Status(), kIntakeRefused);
    kshim::host::SystemWorkersHold(false);
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(first.Status(), STATUS_NOT_SUPPORTED);
}

TEST_F(WdiTest, TheEleventhMessageOverwritesTheOldestHistoryEntry)
{
    ULONG start = Adapter()->Wdi.History.NextIndex;
    for (uint32_t i = 0; i < 11; ++i) {
        (void)Send(200, 0, 1000 + i);
    }
    const WDI_COMMAND_HISTORY& h = Adapter()->Wdi.History;
    EXPECT_EQ(h.NextIndex, (start + 11) % 10);  // a ring of 10 entries
    EXPECT_EQ(h.Entries[start].TransactionId, 1010u);
    EXPECT_EQ(FindHistory(200, 1000), nullptr);
    EXPECT_NE(FindHistory(200, 1001), nullptr);
}

TEST_F(WdiTest, FlushGivesUpWaitingForAStuckHandler)
{
    // A handler that never returns: no routine of the driver stays in the handler, so the mark is written.
    Adapter()->Wdi.CntlBlock.HandlerRunning.store(1);
    ULONG64 start = QZCxTimeMs();
    EXPECT_EQ(QZCxFlushWorkItem(Adapter()), STATUS_SUCCESS);
    ULONG64 waited = QZCxTimeMs() - start;
    Adapter()->Wdi.CntlBlock.HandlerRunning.store(0);
    EXPECT_GE(waited, 190u);  // twenty waits of 10 ms
    EXPECT_LT(waited, 1000u);
}

// Once a task's work item has run its handler, whether the handler failed or started the task's
// work, nothing holds the teardown's flush: it returns without a single 10 ms wait.
TEST_F(WdiTest, AfterATasksHandlerReturnedTheFlushDoesNotWait)
{
    struct Case {
        const char* what;
        uint16_t id;
        std::vector<uint8_t> tlvs;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"a scan without its parameters, refused by its handler", WDI_TASK_SCAN, {}, NDIS_STATUS_INVALID_DATA},
        {"a dot11 reset, run to its end", WDI_TASK_DOT11_RESET, kshim::host::WdiTlv(WDI_TLV_DOT11_RESET_PARAMETERS, {1}),
         STATUS_SUCCESS},
    };
    uint32_t transaction = 850;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WdiRequest r = Send(c.id, 0, ++transaction, c.tlvs);
        EXPECT_EQ(r.Status(), c.status);
        // The work item and the work the task started end on the driver's threads.
        ASSERT_TRUE(qzl_test::Settle());
        const ULONG64 start = QZCxTimeMs();
        EXPECT_EQ(QZCxFlushWorkItem(Adapter()), STATUS_SUCCESS);
        EXPECT_LT(QZCxTimeMs() - start, 10u);
        Quiesce();
    }
}

TEST_F(WdiTest, ParameterBuffersAreSizedByTheRows)
{
    // The largest parsed parameters: the SAE parameters among the properties, the connect task's
    // among the tasks.
    EXPECT_EQ(Adapter()->Wdi.PropertyParamBufferSize, sizeof(WDI_SAE_PARAMETERS));
    EXPECT_EQ(Adapter()->Wdi.TaskParamBufferSize, sizeof(WDI_CONNECT_PARAMETERS));
    EXPECT_NE(Adapter()->Wdi.PropertyRowBuffers[WdiFindPropertyRow(WDI_ABORT_TASK)], nullptr);
    EXPECT_NE(Adapter()->Wdi.PropertyRowBuffers[WdiFindPropertyRow(41)], nullptr);
    EXPECT_EQ(Adapter()->Wdi.PropertyRowBuffers[WdiFindPropertyRow(97)], nullptr);
}

// A dot11 reset gives the port's channel privilege back to the firmware first (the channel
// privilege command, unified id 0x27, in its abort form naming the port's BSS); a privilege of
// another BSS stays.
TEST_F(WdiTest, ADot11ResetGivesBackOnlyItsPortsChannelPrivilege)
{
    PMP_PORT port = Adapter()->PortList[0];
    ASSERT_NE(port, nullptr);
    const std::vector<uint8_t> resetTlvs = kshim::host::WdiTlv(WDI_TLV_DOT11_RESET_PARAMETERS, {1});
    auto aborts = [&] {
        size_t n = 0;
        for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
            if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27) {
                const sim::fw::UniTlv* form = e.unifiedCommand->Find(1);
                EXPECT_TRUE(form != nullptr && !form->value.empty() && form->value[0] == port->BssIndex);
                ++n;
            }
        }
        return n;
    };
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "the port's privilege" : "another BSS's privilege");
        QzCmdChPrivilegeRecordGrant(Adapter(), static_cast<UCHAR>(ours ? port->BssIndex : port->BssIndex + 1), 36, 2);
        Quiesce();
        Ram().ClearRecords();
        WdiRequest reset = Send(WDI_TASK_DOT11_RESET, 0, ours ? 801 : 802, resetTlvs);
        EXPECT_EQ(reset.Status(), STATUS_SUCCESS);
        if (ours) {
            EXPECT_TRUE(qzl_test::Eventually([&] { return aborts() == 1; }));
        } else {
            EXPECT_TRUE(qzl_test::Settle());
            EXPECT_EQ(aborts(), 0u);
        }
        // The reset's own work ends on the driver's threads before the next row's reset is sent.
        EXPECT_TRUE(qzl_test::Settle());
        Quiesce();
    }
}

// The OS's station adapter on port 0, its Wi-Fi service and a scan of three channels in flight: the
// firmware took the scan command and the adapter marks the scan running.
class IntakeScan : public WdiTest {
protected:
    void StartScanning(kshim::host::WifiService& wifi)
    {
        Quiesce();
        ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
        Quiesce();
        ASSERT_EQ(wifi.StartScan(Channels()), STATUS_SUCCESS);
        ASSERT_TRUE(qzl_test::Eventually([&] { return AdapterTestFlags(Adapter(), ADAPTER_FLAG_SCANNING); }));
        ASSERT_TRUE(wifi.ScanRunning());
    }
    static kshim::host::ScanParameters Channels()
    {
        kshim::host::ScanParameters scan;
        scan.bands = {{kshim::host::kWdiBand2G, {1, 6, 11}}};
        return scan;
    }
};

// The OS's abort of a scan holds only until its next task: the scan that follows runs to its end.
TEST_F(IntakeScan, TheScanAfterAnAbortedOneRunsToItsEnd)
{
    kshim::host::WifiService wifi(os_, device_);
    ASSERT_NO_FATAL_FAILURE(StartScanning(wifi));
    EXPECT_EQ(wifi.AbortScan(), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitScanComplete());
    Quiesce();
    ASSERT_EQ(wifi.StartScan(Channels()), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitScanComplete());
    EXPECT_EQ(wifi.LastScanStatus(), STATUS_SUCCESS);
    Quiesce();
}

// A dot11 reset that reaches the driver while the OS's scan task runs ends that scan first, as
// aborted (0xC001000C), which ends the task: the reset is then taken.
TEST_F(IntakeScan, AResetWhileTheScanRunsEndsTheScanAsAbortedAndIsTaken)
{
    kshim::host::WifiService wifi(os_, device_);
    ASSERT_NO_FATAL_FAILURE(StartScanning(wifi));
    const std::vector<uint8_t> tlvs = kshim::host::WdiTlv(WDI_TLV_DOT11_RESET_PARAMETERS, {1});
    WdiRequest reset = os_.SendWdiRequest(device_, WDI_TASK_DOT11_RESET, kshim::host::WdiMessage(0, 901, tlvs), 64);
    ASSERT_TRUE(wifi.WaitScanComplete());
    EXPECT_EQ(static_cast<uint32_t>(wifi.LastScanStatus()), 0xC001000Cu);
    ASSERT_TRUE(reset.Wait());
    EXPECT_EQ(reset.Status(), STATUS_SUCCESS);
    Quiesce();
}

}  // namespace
