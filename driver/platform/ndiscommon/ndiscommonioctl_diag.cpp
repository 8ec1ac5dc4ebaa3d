// Private control: the stream and block-ack test settings, the spatial-reuse queries, the transmit hang
// and ring counters, the Bluetooth L0.4 recovery state and the log-to-air switch.
#include <cstdarg>
#include <cstring>

#include "Common/byteorder.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/recv.h"
#include "hal/common/hal_chip.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/ndis6common.h"

namespace {

constexpr UCHAR kCmdCapability = 0x8A;
constexpr UCHAR kExtSpatialReuse = 0xA8;
constexpr ULONG kDmaqRecordWords = 17;
constexpr ULONG kLog2AirRecordSize = 56;

bool DiagLinkUp(PMP_PORT port) { return port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_STATUS_MEDIA_CONNECTED) != 0; }

// The spatial-reuse queries: the record goes to the firmware with its query id, and the answer the
// firmware gave lands at offset 8.
NTSTATUS SpatialReuseQuery(PMP_ADAPTER adapter, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                           PULONG bytesNeeded, UCHAR queryId, ULONG size, const UCHAR* answer, ULONG answerSize)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, size, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    record[0] = queryId;
    record[2] = 0;
    status = FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, kExtSpatialReuse, 0,
                                FW_CMD_OPTION_ANSWER, record, static_cast<USHORT>(size));
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "spatial-reuse query %u: 0x%08X", static_cast<unsigned>(queryId),
                 static_cast<unsigned>(status));
    }
    std::memcpy(record + kSrAnswerOffset, answer, answerSize);
    return STATUS_SUCCESS;
}

// Sends one stream-setting text; traced when it fails.
NTSTATUS StreamText(PMP_ADAPTER adapter, PCSTR text)
{
    const NTSTATUS status = QzCmdSetChipConfigText(adapter, text);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "stream setting \"%s\": 0x%08X", text, static_cast<unsigned>(status));
    }
    return status;
}


}  // namespace

NTSTATUS FuncGetSrInfo15(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    return SpatialReuseQuery(adapter, record, recordLength, bytesWritten, bytesNeeded, 15, 20, adapter->Ioctl.SrAnswer15,
                             SR_ANSWER15_SIZE);
}

NTSTATUS FuncGetSrInfo18(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    return SpatialReuseQuery(adapter, record, recordLength, bytesWritten, bytesNeeded, 18, 32, adapter->Ioctl.SrAnswer18,
                             SR_ANSWER18_SIZE);
}

NTSTATUS FuncSetAxBaSize(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr) {
        // The record's two halves in the order of "BaSize_11AX" read as a word: low, then high.
        port0->Rlm.He.BaSizeLow = ReadLe16(record);
        port0->Rlm.He.BaSizeHigh = ReadLe16(record + 2);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncTRx_Setting(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    // {mode (0: back to the chip's maximum), transmit streams, receive streams, SPE flag}.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 4, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (DiagLinkUp(adapter->PortList[0])) {
        return STATUS_ACCESS_DENIED;
    }
    if (!HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_STREAM_SETTING)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (record[0] == 0) {
        record[1] = adapter->Cap.TxStreamLimit;
        record[2] = adapter->Cap.RxStreamLimit;
        record[3] = 0;
        adapter->Ioctl.SpeIndexValue = adapter->Ioctl.SpeIndexDefault;
    }
    if (record[1] > adapter->Cap.TxStreamLimit || record[2] > adapter->Cap.RxStreamLimit) {
        return STATUS_INVALID_PARAMETER;
    }
    status = StreamText(adapter, record[1] == 1 ? "Nss 1" : "Nss 2");
    if (status == STATUS_SUCCESS) {
        status = StreamText(adapter, record[2] == 1 ? "NssRx 1" : "NssRx 2");
    }
    if (status == STATUS_SUCCESS && record[1] == 1) {
        adapter->Ioctl.SpeIndexValue = record[3] != 0 ? 12 : 3;
        status = StreamText(adapter, record[3] != 0 ? "SpeIdxCtrl 1" : "SpeIdxCtrl 0");
    }
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The firmware's new capabilities follow.
    (void)FwSettingSendPort0(adapter, kCmdCapability, FW_CMD_CLASS_NORMAL, 0, 0, FW_CMD_OPTION_ANSWER, nullptr, 0);
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetBtL0p4RecoverState(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                                   PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The Bluetooth side's L0.4 recovery state: while it is 1 a suspend waits (at most 300 s).
    __atomic_store_n(&adapter->LowPower.BtL0p4Recover, static_cast<LONG>(ReadLe32(record)), __ATOMIC_RELEASE);
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetTxHangCounter(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                              PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 8, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The transmit hangs the stall watch aborted (all ports), and the platform-level resets the
    // error recovery asked for.
    ULONG hangs = 0;
    for (const TX_PORT_PROGRESS& port : adapter->TxProgress) {
        hangs += ReadOnce(port.HangCount);
    }
    WriteLe32(record, hangs);
    WriteLe32(record + 4, ReadOnce(adapter->Recovery.RecoveryBusHangCount));
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetDmaqInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4 * kDmaqRecordWords, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const DMAQ_STORE& q = adapter->Dmaq;
    ULONG words[kDmaqRecordWords] = {};
    // 0-6: the transmit queues (per access category, then the two transmit-done waits).
    for (ULONG ac = 0; ac < TX_PROCQ_COUNT; ++ac) {
        words[ac] = ReadOnce(q.TxProcq[ac].Count);
    }
    words[5] = ReadOnce(q.TxDoneWaitq.Count);
    words[6] = ReadOnce(q.TxDWaitq.Count);
    words[7] = ReadOnce(q.TxDmaqPool[0].FreeCount);
    for (ULONG ring = 0; ring < RX_DMAQ_POOL_COUNT; ++ring) {
        words[8 + 2 * ring] = ReadOnce(q.RxProcq[ring].Count);
        words[9 + 2 * ring] = ReadOnce(q.RxDmaqPool[ring].FreeCount);
    }
    // 14-16: frames in flight from the transmit block, buffers taken off receive ring 0, and the
    // receive buffers that could not be replaced.
    words[14] = static_cast<ULONG>(q.TxBlockInFlight);
    words[15] = static_cast<ULONG>(adapter->RxFrameCount);
    words[16] = ReadOnce(adapter->RxAllocFailCount);
    std::memcpy(record, words, sizeof(words));
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetLog2Air(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kLog2AirRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS || !HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_LOG2AIR)) {
        return status;
    }
    switch (ReadLe32(record)) {
    case 1:
    case 2: {
        const bool on = ReadLe32(record) == 1;
        (void)QzCmdSerAction(adapter, 4, on ? 4 : 5, 0);
        adapter->RegistryBlock.Log2AirEnable = on ? 1 : 0;
        const NTSTATUS written = Ndis6CommonSetRegistry(adapter, REGISTRY_WRITE_LOG2AIR);
        if (written != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "\"Log2AirEnable\" not written: 0x%08X", static_cast<unsigned>(written));
        }
        return STATUS_SUCCESS;
    }
    case 3:
        // The switch's state at 4; the u32 at 5 and the u16 at 9 are values the adapter records at start,
        // and no step of the bring-up records them: they are returned at their start value, 0.
        record[4] = adapter->RegistryBlock.Log2AirEnable;
        RtlZeroMemory(record + 5, 6);
        return STATUS_SUCCESS;
    default:
        return STATUS_SUCCESS;
    }
}
