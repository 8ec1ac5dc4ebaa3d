// The pending WDI task: its recording and release, the completion of a request buffer, the one
// sender of indications matching a task's completion, and the abort of the pending task.
#include <cstring>

#include "Common/qzcmd_scan.h"
#include "support/eventually.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "wdi_support.h"

namespace {

using kshim::host::WdiIndication;
using kshim::host::WdiRequest;
using wdi_test::WdiTest;

// Exercises the control block that keeps the adapter's pending WDI task, and the functions that
// fill, end or abort it. A test makes a request, records it, then sends an indication or an abort
// and looks at the block and at the indications the simulated host collected. Ending a task
// empties the block but does not complete the recorded request, so the tests do that themselves.
// Where a task is still pending at the end, the test first releases it with a null request and
// WDI_TASK_ROW_NONE.
constexpr NTSTATUS kRefused = static_cast<NTSTATUS>(0xC0000001);

TEST_F(WdiTest, RecordingKeepsTheHeaderAndACopyAndTheReleaseEmptiesTheBlock)
{
    // The arguments are the message, the port, the transaction, the size of the output buffer and
    // the bytes behind the header.
    WdiRequest connect = Make(WDI_TASK_CONNECT, 0, 77, 64, {1, 2, 3, 4});
    Record(connect);
    EXPECT_EQ(Block().TaskPending, 1);
    EXPECT_EQ(Block().RequestRecorded, 1);
    EXPECT_EQ(Block().PendingMessageId, static_cast<ULONG>(WDI_TASK_CONNECT));
    const ULONG recorded = Block().HeaderCopy.TransactionId;
    EXPECT_EQ(recorded, 77u);
    EXPECT_EQ(Block().RowIndex, WdiFindTaskRow(WDI_TASK_CONNECT));
    // The copy holds the whole message: 16 bytes of header and the 4 payload bytes, so index 19 is
    // the last payload byte.
    ASSERT_EQ(Block().PrivateCopyLength, 20u);
    EXPECT_EQ(Block().PrivateCopy[19], 4);

    // A null request together with WDI_TASK_ROW_NONE is the release. It frees the private copy and
    // clears the header copy, so whoever needs the transaction later must have saved it.
    EXPECT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
    EXPECT_EQ(Block().TaskPending, 0);
    EXPECT_EQ(Block().RequestRecorded, 0);
    EXPECT_EQ(Block().PendingMessageId, 0u);
    EXPECT_EQ(Block().RowIndex, WDI_TASK_ROW_NONE);
    EXPECT_EQ(Block().PrivateCopy, nullptr);
    const ULONG cleared = Block().HeaderCopy.TransactionId;
    EXPECT_EQ(cleared, 0u);
    WifiRequestComplete(kshim::host::WdiRequestHandle(connect), STATUS_SUCCESS, 0);
}

TEST_F(WdiTest, ACopyThatCannotBeAllocatedRecordsNothing)
{
    WdiRequest scan = Make(WDI_TASK_SCAN, 0, 5);
    // Only the allocation with the private copy's pool tag fails, and only once.
    kshim::host::FaultArm("pool", "ZV51", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    EXPECT_EQ(WdiUpdateCntlBlock(Adapter(), kshim::host::WdiRequestHandle(scan), WdiFindTaskRow(WDI_TASK_SCAN)),
              STATUS_INSUFFICIENT_RESOURCES);
    kshim::host::FaultClearAll();
    // A failed recording must not leave the block half filled: a pending flag without a copy would
    // block later tasks and point the abort at nothing.
    EXPECT_EQ(Block().TaskPending, 0);
    EXPECT_EQ(Block().RowIndex, WDI_TASK_ROW_NONE);
    WifiRequestComplete(kshim::host::WdiRequestHandle(scan), STATUS_SUCCESS, 0);
}

// A completion with a payload needs the header and the payload in the output buffer.
TEST_F(WdiTest, CompletionFitsThePayloadBehindTheHeaderOrAsksForTheBytesNeeded)
{
    const UCHAR payload[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    struct Case {
        size_t output;
        NTSTATUS result;
        NTSTATUS completion;
        uint32_t written;
    };
    // The header takes 16 bytes and the payload 8, so 24 is the smallest buffer that fits and 23
    // is one byte short.
    for (const Case& c : {Case{24, STATUS_SUCCESS, STATUS_SUCCESS, 24}, Case{23, kRefused, STATUS_BUFFER_OVERFLOW, 0}}) {
        WdiRequest r = Make(47, 2, 31, c.output);
        // The function's own result and the request's completion differ on failure: the caller
        // gets 0xC0000001 while the OS sees STATUS_BUFFER_OVERFLOW with the size to retry with.
        EXPECT_EQ(WdiEventCompleteOid(Adapter(), kshim::host::WdiRequestHandle(r), payload, sizeof(payload)), c.result);
        // The request is completed in the failing row too, so a caller must not complete it again
        // after a refusal.
        ASSERT_TRUE(r.Completed());
        EXPECT_EQ(r.Status(), c.completion) << c.output;
        EXPECT_EQ(r.BytesWritten(), c.written);
        // Byte 0 is the low byte of the port, byte 4 the start of the status and byte 8 the start
        // of the transaction; the payload begins at 16.
        std::vector<uint8_t> out = r.Buffer();
        if (c.result == STATUS_SUCCESS) {
            EXPECT_EQ(out[0], 2);   // the header keeps what the OS sent
            EXPECT_EQ(out[8], 31);
            EXPECT_EQ(out[4], 0);   // with status 0
            EXPECT_EQ(std::memcmp(out.data() + 16, payload, sizeof(payload)), 0);
        } else {
            EXPECT_TRUE(r.BytesNeededSet());
            EXPECT_EQ(r.BytesNeeded(), 24u);
        }
    }
    WdiRequest none = kshim::host::NewWdiRequest(47, kshim::host::WdiMessage(0, 1), 64, true);
    // Even without a payload this request cannot be answered. The caller sees the same refusal as
    // for a short buffer, and only the completion status tells the two apart.
    EXPECT_EQ(WdiEventCompleteOid(Adapter(), kshim::host::WdiRequestHandle(none), nullptr, 0), kRefused);
    EXPECT_EQ(none.Status(), STATUS_INSUFFICIENT_RESOURCES);
}

// Which indications go out while a connect (transaction 77) is pending, and what they carry.
TEST_F(WdiTest, OnlyThePendingRowsCompletionEndsTheTaskAndUnsolicitedOnesCarryTransactionZero)
{
    WdiRequest connect = Make(WDI_TASK_CONNECT, 0, 77);
    Record(connect);
    // Copied before the loop, because the end of the task clears the block's header. The last row
    // still sends with transaction 77.
    WDI_MESSAGE_HEADER header = Block().HeaderCopy;
    const UCHAR payload[3] = {0xAA, 0xBB, 0xCC};
    struct Case {
        ULONG code;
        ULONG mode;
        bool sent;
        uint32_t transaction;
        bool stillPending;
    };
    // The rows share one pending connect and their order matters: the first three must leave it
    // pending, the fourth ends it, and the fifth repeats the fourth to show that a second
    // completion is not sent.
    const Case cases[] = {
        {0x4005003E, WDI_INDICATION_MODE_TASK_COMPLETION, false, 0, true},  // a BSS entry is no connect completion
        {0x40050035, WDI_INDICATION_MODE_UNSOLICITED, true, 0, true},
        {0x40050035, 2, false, 0, true},                                    // no such mode
        {WDI_INDICATION_CONNECT_COMPLETE, WDI_INDICATION_MODE_TASK_COMPLETION, true, 77, false},
        {WDI_INDICATION_CONNECT_COMPLETE, WDI_INDICATION_MODE_TASK_COMPLETION, false, 0, false},  // ended already
    };
    for (const Case& c : cases) {
        // Each row counts only its own indication.
        kshim::host::WifiClearIndications();
        WdiEventSendStatusIndicationEx(Adapter(), &header, 3, c.code, static_cast<NTSTATUS>(0xC0000001), payload,
                                       sizeof(payload), c.mode);
        std::vector<WdiIndication> seen = kshim::host::WifiIndications();
        ASSERT_EQ(seen.size(), c.sent ? 1u : 0u) << std::hex << c.code << " mode " << c.mode;
        if (c.sent) {
            // The host sees the low 16 bits of the code: 0x40050035 arrives as 0x0035.
            EXPECT_EQ(seen[0].code, static_cast<uint16_t>(c.code & 0xFFFF));
            // The same header with transaction 77 is passed in every row; the mode decides whether
            // the transaction is carried or replaced by 0.
            EXPECT_EQ(seen[0].TransactionId(), c.transaction);
            EXPECT_EQ(seen[0].PortId(), 3);
            EXPECT_EQ(seen[0].Status(), 0xC0000001u);
            // 16 bytes of header and 3 of payload, so index 18 is the last payload byte, 0xCC.
            ASSERT_EQ(seen[0].bytes.size(), 19u);
            EXPECT_EQ(seen[0].bytes[18], 0xCC);
        }
        EXPECT_EQ(Block().TaskPending, c.stillPending ? 1 : 0);
    }
    EXPECT_EQ(Block().RequestRecorded, 0);
    WifiRequestComplete(kshim::host::WdiRequestHandle(connect), STATUS_SUCCESS, 0);
}

// The bare header does not carry the caller's success: the OS cannot read what went well. The
// sender tells its caller (0xC000009A); a task's completion still ends the task, as failed, and a
// failure status stays as the caller gave it. An indication without payload needs no buffer.
TEST_F(WdiTest, AnIndicationWithoutABufferGoesOutAsABareHeader)
{
    const UCHAR payload[40] = {};
    // Fails the buffer that would hold header and payload together; the memory object for the bare
    // header can still be made.
    kshim::host::FaultArm("pool", "ZV42", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
    const NTSTATUS sent = WdiEventSendStatusIndicationEx(Adapter(), nullptr, 1, 0x40050079, STATUS_SUCCESS, payload,
                                                         sizeof(payload), WDI_INDICATION_MODE_UNSOLICITED);
    kshim::host::FaultClearAll();
    std::vector<WdiIndication> seen = kshim::host::WifiIndications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes.size(), 16u);
    EXPECT_EQ(seen[0].PortId(), 1);
    // The caller passed STATUS_SUCCESS. 0xC000009A is STATUS_INSUFFICIENT_RESOURCES, so the OS
    // does not take the missing payload for an empty good result.
    EXPECT_EQ(seen[0].Status(), 0xC000009Au);
    EXPECT_EQ(sent, static_cast<NTSTATUS>(0xC000009AL));

    struct Case {
        const char* what;
        NTSTATUS status;
        ULONG payloadLength;
        uint32_t seenStatus;
        NTSTATUS returned;
    };
    // The second case shows that the two statuses part: the OS gets the caller's 0xC0000001 while
    // the caller is told about the lack of memory. In the third nothing asks for a buffer, so the
    // armed fault is never hit.
    for (const Case& c : {Case{"success with a payload", STATUS_SUCCESS, 40, 0xC000009Au, STATUS_INSUFFICIENT_RESOURCES},
                          Case{"a failure with a payload", STATUS_UNSUCCESSFUL, 40, 0xC0000001u,
                               STATUS_INSUFFICIENT_RESOURCES},
                          Case{"success without a payload", STATUS_SUCCESS, 0, 0u, STATUS_SUCCESS}}) {
        kshim::host::WifiClearIndications();
        WdiRequest scan = Make(WDI_TASK_SCAN, 0, 77);
        Record(scan);
        // The sender gets a copy, not the block's own header, which is cleared when the task ends
        // during the call.
        WDI_MESSAGE_HEADER header = Block().HeaderCopy;
        kshim::host::FaultArm("pool", "ZV42", 1, STATUS_INSUFFICIENT_RESOURCES, 0);
        EXPECT_EQ(WdiEventSendStatusIndicationEx(Adapter(), &header, 0, WDI_INDICATION_SCAN_COMPLETE, c.status,
                                                 c.payloadLength != 0 ? payload : nullptr, c.payloadLength,
                                                 WDI_INDICATION_MODE_TASK_COMPLETION),
                  c.returned)
            << c.what;
        // Clears the fault also in the case that did not use it up; otherwise it would hit a later
        // allocation with the same tag.
        kshim::host::FaultClearAll();
        seen = kshim::host::WifiIndications();
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].bytes.size(), 16u) << c.what;
        // The bare header still carries the task's transaction, so the OS can match the failure to
        // its request.
        EXPECT_EQ(seen[0].TransactionId(), 77u) << c.what;
        EXPECT_EQ(seen[0].Status(), c.seenStatus) << c.what;
        EXPECT_EQ(Block().TaskPending, 0) << c.what << ": the task ended";
        WifiRequestComplete(kshim::host::WdiRequestHandle(scan), STATUS_SUCCESS, 0);
    }
}

// Firmware events and timers indicate at DISPATCH_LEVEL.
TEST_F(WdiTest, IndicationsMayBeSentAtDispatchLevel)
{
    WdiRequest scan = Make(WDI_TASK_SCAN, 0, 55);
    Record(scan);
    WDI_MESSAGE_HEADER header = Block().HeaderCopy;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL irql;
    // Holding the spin lock raises the thread to DISPATCH_LEVEL, so anything in the sender that
    // needs a lower level would show up here.
    KeAcquireSpinLock(&lock, &irql);
    WdiEventSendStatusIndicationEx(Adapter(), &header, 0, WDI_INDICATION_SCAN_COMPLETE, STATUS_SUCCESS, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    // Released before the checks, so that they and the request's completion run at the old level
    // again.
    KeReleaseSpinLock(&lock, irql);
    std::vector<WdiIndication> seen = kshim::host::WifiIndications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].TransactionId(), 55u);
    EXPECT_EQ(Block().TaskPending, 0);
    // The private copy was freed at DISPATCH_LEVEL too: ending the task is part of the same call.
    EXPECT_EQ(Block().PrivateCopy, nullptr);
    WifiRequestComplete(kshim::host::WdiRequestHandle(scan), STATUS_SUCCESS, 0);
}

TEST_F(WdiTest, AHeaderPortAboveFourMeansPortZero)
{
    // 5 is the first number above the limit and 0xFFFF the largest a header can hold; both must
    // reach port 0 just as 0 does.
    for (uint16_t portId : {uint16_t{0}, uint16_t{5}, uint16_t{7}, uint16_t{0xFFFF}}) {
        WdiRequest r = Make(47, portId, 1);
        EXPECT_EQ(NdisWdiGetMpPortPtr(Adapter(), kshim::host::WdiRequestHandle(r)), Adapter()->PortList[0]) << portId;
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
    }
    WdiRequest r = Make(47, 2, 1);  // a port that does not exist
    // 2 lies within the limit and is therefore not turned into port 0. The lookup gives null,
    // which a caller has to expect for a port that was never made.
    EXPECT_EQ(NdisWdiGetMpPortPtr(Adapter(), kshim::host::WdiRequestHandle(r)), nullptr);
    WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
}

// The abort-task property: what it does to the pending task, and that the abort itself succeeds.
TEST_F(WdiTest, AbortOfATaskWithoutAbortHandlerSendsItsCompletionAtOnce)
{
    WdiRequest disconnect = Make(WDI_TASK_DISCONNECT, 0, 4242);
    Record(disconnect);
    // The abort has a transaction of its own, 9; its parameters name the task to end by message
    // and transaction (4242).
    WdiRequest abort = Send(WDI_ABORT_TASK, 0, 9, AbortTlvs(WDI_TASK_DISCONNECT, 4242, 0));
    EXPECT_EQ(abort.Status(), STATUS_SUCCESS);
    // The answer to the abort is the header alone, 16 bytes.
    EXPECT_EQ(abort.BytesWritten(), 16u);
    std::vector<WdiIndication> seen = kshim::host::WifiIndications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, 0x0015);
    // The completion belongs to the aborted task, so it carries 4242 and not the abort's 9.
    EXPECT_EQ(seen[0].TransactionId(), 4242u);
    EXPECT_EQ(seen[0].Status(), 0u);
    EXPECT_EQ(Block().TaskPending, 0);
    WifiRequestComplete(kshim::host::WdiRequestHandle(disconnect), STATUS_SUCCESS, 0);
}

TEST_F(WdiTest, AbortNamingAnotherTaskChangesNothing)
{
    WdiRequest connect = Make(WDI_TASK_CONNECT, 0, 77);
    Record(connect);
    // Neither the message nor the transaction matches the pending connect.
    WdiRequest abort = Send(WDI_ABORT_TASK, 0, 9, AbortTlvs(WDI_TASK_SCAN, 1, 0));
    // The abort succeeds although it found nothing to end. The OS cannot tell from the status
    // whether a task was aborted.
    EXPECT_EQ(abort.Status(), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::WifiIndications().empty());
    EXPECT_EQ(Block().TaskPending, 1);
    // No mark may stay behind, or the connect would later be handled as one being aborted.
    EXPECT_EQ(Block().AbortRequested.load(), 0);
    EXPECT_FALSE(AdapterTestFlags(Adapter(), ADAPTER_FLAG_SCANNING));
    ASSERT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(connect), STATUS_SUCCESS, 0);
}

// The abort of the pending task by what is pending and the adapter's state.
TEST_F(WdiTest, AbortGoesToTheRowsAbortHandlerUnlessTheAdapterHalts)
{
    struct Case {
        const char* what;
        uint16_t task;
        ULONG flags;            // adapter flags set around the abort
        bool indicatedAtOnce;   // the row's completion indication goes out at once
        ULONG flagsAfter;       // flags expected set after the abort
        ULONG flagsCleared;     // flags expected clear after the abort
    };
    // In the second row the halt flag bypasses the connect's abort handler and the completion goes
    // out directly. The third row reaches the handler, and the scanning flag set beforehand must
    // be gone afterwards.
    const Case cases[] = {
        // The scan's abort handler runs (it comes with the scan code); the scan is marked running so
        // that the firmware scan abort goes out.
        {"scan", WDI_TASK_SCAN, 0, false, ADAPTER_FLAG_SCANNING | ADAPTER_FLAG_OS_SCAN, 0},
        {"connect while halting", WDI_TASK_CONNECT, ADAPTER_FLAG_HALT_IN_PROGRESS, true, 0, 0},
        // The connect's abort handler resets the connect machine and ends the task with status 0.
        {"connect while the firmware scans", WDI_TASK_CONNECT, ADAPTER_FLAG_SCANNING, true, 0, ADAPTER_FLAG_SCANNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kshim::host::WifiClearIndications();
        // The transaction is 600 plus the message number, so a completion left from another row
        // could not pass for this one.
        WdiRequest task = Make(c.task, 0, 600 + c.task);
        Record(task);
        if (c.flags != 0) {
            AdapterSetFlag(Adapter(), c.flags, "test");
        }
        WdiRequest abort = Send(WDI_ABORT_TASK, 0, 9, AbortTlvs(c.task, 600 + c.task, 0));
        EXPECT_EQ(abort.Status(), STATUS_SUCCESS);
        // Sampled before the clearing below, which would wipe out what the abort did to the flags.
        ULONG flags = AdapterGetFlags(Adapter());
        // Also clears the scan flags that the scan's abort sets itself, so that the next row
        // starts without them.
        AdapterClearFlag(Adapter(), c.flags | ADAPTER_FLAG_SCANNING | ADAPTER_FLAG_OS_SCAN, "test");
        EXPECT_EQ(flags & c.flagsAfter, c.flagsAfter);
        EXPECT_EQ(flags & c.flagsCleared, 0u);
        std::vector<WdiIndication> seen = kshim::host::WifiIndications();
        ASSERT_EQ(seen.size(), c.indicatedAtOnce ? 1u : 0u);
        if (c.indicatedAtOnce) {
            // The expected code comes from the task table, cut to the 16 bits the host keeps.
            EXPECT_EQ(seen[0].code, static_cast<uint16_t>(g_WdiTaskTable[WdiFindTaskRow(c.task)].CompletionCode));
            EXPECT_EQ(seen[0].TransactionId(), 600u + c.task);
            EXPECT_EQ(Block().TaskPending, 0);
        } else {
            EXPECT_EQ(Block().TaskPending, 1);
            // An abort that waits for its handler leaves the task in the block and only marks it.
            // Nothing ends the scan in this test, so the block is released by hand.
            EXPECT_EQ(Block().AbortRequested.load(), 1);
            ASSERT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
        }
        WifiRequestComplete(kshim::host::WdiRequestHandle(task), STATUS_SUCCESS, 0);
    }
}

// The abort of an action-frame task (102 request, 105 response) while the adapter holds a channel
// privilege: the port's action-frame time-out and channel-time timers stop and the held channel goes
// back to the firmware (unified channel-privilege command 0x27 in its abort form: tag 1, no tag 0).
// Without the privilege flag neither happens.
TEST_F(WdiTest, AbortOfAnActionFrameTaskGivesTheHeldChannelBack)
{
    struct Case {
        uint16_t task;
        bool privilege;
    };
    PMP_PORT port = Adapter()->PortList[0];
    ASSERT_NE(port, nullptr);
    // A timer that was never initialized could not be set below, and its Pending value would say
    // nothing.
    ASSERT_EQ(port->Action.ActionTimer.Initialized, 1);
    ASSERT_EQ(port->Action.ChannelSwitchTimer.Initialized, 1);
    // The timers stand still while the test looks at them; the device's teardown needs moving time.
    ASSERT_TRUE(kshim::host::ClockIsAuto());
    // Kept so that the clock can go back to the same speed at the end.
    const unsigned speedup = kshim::host::ClockSpeedup();
    kshim::host::ClockSetManual();
    // The third row repeats the first without the privilege flag; it shows that the flag, not the
    // task, decides.
    for (const Case& c : {Case{102, true}, Case{105, true}, Case{102, false}}) {
        SCOPED_TRACE(c.task);
        ASSERT_EQ(PlatformSetTimer(port, &port->Action.ActionTimer, 1000), STATUS_SUCCESS);
        ASSERT_EQ(PlatformSetTimer(port, &port->Action.ChannelSwitchTimer, 1000), STATUS_SUCCESS);
        // Recorded in every row, also without the flag. The channel thus counts as held in the
        // third row as well and must still be held after the abort.
        QzCmdChPrivilegeRecordGrant(Adapter(), port->BssIndex, 36, 2);
        if (c.privilege) {
            AdapterSetFlag(Adapter(), ADAPTER_FLAG_CH_PRIVILEGE, "test");
        }
        // Forgets the commands of the setup and of earlier rows, so that the count below covers
        // this abort alone.
        Ram().ClearRecords();
        WdiRequest task = Make(c.task, 0, 700 + c.task);
        Record(task);
        WdiRequest abort = Send(WDI_ABORT_TASK, 0, 9, AbortTlvs(c.task, 700 + c.task, 0));
        EXPECT_EQ(abort.Status(), STATUS_SUCCESS);
        // Both timers were set for 1000 and the clock stands still, so a timer that is no longer
        // pending was cancelled and did not simply expire.
        EXPECT_EQ(port->Action.ActionTimer.Pending.load(), c.privilege ? 0 : 1);
        EXPECT_EQ(port->Action.ChannelSwitchTimer.Pending.load(), c.privilege ? 0 : 1);
        EXPECT_EQ(Adapter()->ChPrivilegeHeld, c.privilege ? 0 : 1);
        // Counts the channel-privilege commands the firmware received and checks the form of each:
        // no tag 0, and a tag 1 whose first byte is the port's BssIndex. It may run several times,
        // as it only reads the records.
        auto aborts = [&] {
            size_t n = 0;
            for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
                if (e.unifiedCommand && e.unifiedCommand->cmdId == 0x27) {
                    const sim::fw::UniTlv* form = e.unifiedCommand->Find(1);
                    EXPECT_EQ(e.unifiedCommand->Find(0), nullptr);
                    EXPECT_TRUE(form != nullptr && !form->value.empty() && form->value[0] == port->BssIndex);
                    ++n;
                }
            }
            return n;
        };
        if (c.privilege) {
            // The command reaches the firmware some time after the abort has returned, so the
            // count is polled.
            EXPECT_TRUE(qzl_test::Eventually([&] { return aborts() == 1; }));
        } else {
            // The absence of a command cannot be polled for. The test lets things settle first and
            // then expects a count of zero.
            EXPECT_TRUE(qzl_test::Settle());
            EXPECT_EQ(aborts(), 0u);
        }
        // In the row without the privilege both timers are still pending; they must not go off
        // once the clock moves again.
        PlatformCancelTimer(&port->Action.ActionTimer, nullptr);
        PlatformCancelTimer(&port->Action.ChannelSwitchTimer, nullptr);
        AdapterClearFlag(Adapter(), ADAPTER_FLAG_CH_PRIVILEGE, "test");
        // The abort may or may not have ended the task already, so the block is released only if
        // something is left in it.
        if (Block().TaskPending != 0) {
            ASSERT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
        }
        WifiRequestComplete(kshim::host::WdiRequestHandle(task), STATUS_SUCCESS, 0);
    }
    kshim::host::ClockSetAuto(speedup);
}

// Without a memory object the indication is lost, but a matched completion still ends the task.
TEST_F(WdiTest, AnIndicationWithoutAMemoryObjectIsLostAndStillEndsTheTask)
{
    WdiRequest scan = Make(WDI_TASK_SCAN, 0, 8);
    Record(scan);
    WDI_MESSAGE_HEADER header = Block().HeaderCopy;
    // Fails the creation of the memory object itself. That leaves nothing to carry even a bare
    // header, unlike the failed buffer with tag ZV42.
    kshim::host::FaultArm("wdf.create", "WDFMEMORY", 1, STATUS_INSUFFICIENT_RESOURCES);
    WdiEventSendStatusIndicationEx(Adapter(), &header, 0, WDI_INDICATION_SCAN_COMPLETE, STATUS_SUCCESS, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    kshim::host::FaultClearAll();
    EXPECT_TRUE(kshim::host::WifiIndications().empty());
    // A lost indication must not keep the block occupied, or no later task could be recorded.
    EXPECT_EQ(Block().TaskPending, 0);
    WifiRequestComplete(kshim::host::WdiRequestHandle(scan), STATUS_SUCCESS, 0);
}

TEST_F(WdiTest, AbortDirectCallsRefuseMissingParametersAndAnIdleBlock)
{
    WdiRequest r = Make(WDI_ABORT_TASK, 0, 1);
    WIFIREQUEST handle = kshim::host::WdiRequestHandle(r);
    // Missing parameters have a status of their own, different from the refusal an idle block
    // gives below.
    EXPECT_EQ(WdiTaskAbort(Adapter(), handle, nullptr), NDIS_STATUS_INVALID_DATA);
    WDI_TASK_ABORT_PARAMETERS parameters{};
    parameters.MessageId = WDI_TASK_SCAN;
    // Called directly, the handler does not treat "nothing pending" as success, unlike the abort
    // sent while another task was pending.
    EXPECT_EQ(WdiTaskAbort(Adapter(), handle, &parameters), kRefused);  // nothing pending
    EXPECT_EQ(WdiAbortCmdSanity(Adapter(), handle, WDI_TASK_SCAN), kRefused);
    // The direct calls above leave the request open, so it is completed here.
    WifiRequestComplete(handle, STATUS_SUCCESS, 0);
}

TEST_F(WdiTest, AnAbortWhoseParametersDoNotParseIsCompletedWithTheParsersFailure)
{
    WdiRequest connect = Make(WDI_TASK_CONNECT, 0, 77);
    Record(connect);
    // The TLV claims more bytes than the message holds.
    std::vector<uint8_t> lying = AbortTlvs(WDI_TASK_CONNECT, 77, 0);
    // Byte 2 is the low byte of the TLV's length; 0x40 claims 64 bytes of value.
    lying[2] = 0x40;
    WdiRequest abort = Send(WDI_ABORT_TASK, 0, 9, lying);
    EXPECT_EQ(abort.Status(), NDIS_STATUS_INVALID_DATA);
    // The flush comes before the lookup, so that queued work has run by the time the history is
    // read.
    QZCxFlushWorkItem(Adapter());
    const WDI_COMMAND_HISTORY_ENTRY* e = FindHistory(WDI_ABORT_TASK, 9);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Done, 1);
    // The history must show the same failure as the request, not a general error.
    EXPECT_EQ(e->Status, NDIS_STATUS_INVALID_DATA);
    // An abort that could not be read touches nothing: the connect stays pending and is released
    // by the test.
    EXPECT_EQ(Block().TaskPending, 1);
    ASSERT_EQ(WdiUpdateCntlBlock(Adapter(), nullptr, WDI_TASK_ROW_NONE), STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(connect), STATUS_SUCCESS, 0);
}

TEST_F(WdiTest, TraceNamesOfMessagesAndIndications)
{
    EXPECT_STREQ(DecodeWdiMessageId(4), "QZ_WDI_TASK_SCAN");
    EXPECT_STREQ(DecodeWdiMessageId(75), "QZ_WDI_ABORT_TASK");
    // The same function names message numbers and full indication codes; it does not need to be
    // told which of the two it gets.
    EXPECT_STREQ(DecodeWdiMessageId(0x4005003C), "NDIS_STATUS_WDI_INDICATION_SCAN_COMPLETE");
    // An unknown number gives a fixed text, never null, so the result can go straight into a
    // trace. The text differs between the three functions.
    EXPECT_STREQ(DecodeWdiMessageId(255), "<** UNKNOWN OID/INDICATION **>");
    EXPECT_STREQ(DecodeWdiIndication(0x40050040), "NDIS_STATUS_WDI_INDICATION_CONNECT_COMPLETE");
    EXPECT_STREQ(DecodeWdiIndication(0x40050099), "<** UNKNOWN **>");
    EXPECT_STREQ(QZCxGetWdiMessageName(138), "WDI_SET_LOCATION_PRIVACY");
    EXPECT_STREQ(QZCxGetWdiMessageName(3), "<** UNKNOWN OID **>");
}

}  // namespace
