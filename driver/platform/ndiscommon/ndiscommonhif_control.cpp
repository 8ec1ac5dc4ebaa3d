// The control-thread command executor: the one place where deferred work of timers, interrupt work,
// firmware events and OS requests is carried out at passive level, one internal command at a time, on
// "PlatformControlCmdThread" (ids 0x1000xxxx) and "IcsCmdThread" (ids 0x8000000x). The ICS commands
// touch only the ICS log fields of the adapter and the control commands never do, so the two threads
// share no state here.
#include <cstring>

#include "Common/mlme/mlme.h"
#include "Common/decoders.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd.h"
#include "hal/common/hal_services.h"
#include "kshim/files.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The chip register whose value the host CSR dump traces after the dump.
constexpr ULONG kHostCsrTraceRegister = 0x820D1808;
// The recovery kind a core dump that ends with its file open asks for, and the stall reason it reports.
constexpr ULONG kCoreDumpRecoveryKind = 6;
constexpr ULONG kCoreDumpStallReason = 8;
// The station entry whose peer is reported to WiFiCx.
constexpr UCHAR kPeerWlanIndex = 1;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr ULONG64 kUnixEpochSeconds = 11644473600ull;

// The u32 of the first four bytes of a payload; FALSE (traced) when the payload is shorter.
BOOLEAN PayloadUlong(ULONG cmdId, const UCHAR* payload, ULONG length, PULONG value)
{
    // On FALSE `*value` is left as the caller set it. A payload longer than four bytes is accepted
    // and the rest ignored, so this is a minimum-length test, not an exact one.
    if (payload == nullptr || length < sizeof(ULONG)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "internal command 0x%08X: %u bytes where a u32 is needed",
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(length));
        return FALSE;
    }
    // Copied bytewise because the payload is a plain byte pointer, and nothing here promises that
    // it is aligned for a ULONG.
    std::memcpy(value, payload, sizeof(ULONG));
    return TRUE;
}

// The port whose index a command's payload names; none (traced) for an index outside the port array or
// a port that does not exist.
PMP_PORT PayloadPort(PMP_ADAPTER adapter, ULONG cmdId, const UCHAR* payload, ULONG length)
{
    // The port named in the payload may differ from the port the command was posted for. The
    // handler uses this lookup for reset, default key id and link loss, and skips the command when
    // it returns null.
    ULONG index = 0;
    if (!PayloadUlong(cmdId, payload, length, &index)) {
        return nullptr;
    }
    // The range test has to come first: the `||` stops there, so an index of MP_MAX_PORTS or more
    // never reaches the array.
    if (index >= MP_MAX_PORTS || adapter->PortList[index] == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "internal command 0x%08X: no port %u", static_cast<unsigned>(cmdId),
                 static_cast<unsigned>(index));
        return nullptr;
    }
    return adapter->PortList[index];
}

// ---- link loss ----------------------------------------------------------------------------------------------
void LinkLoss(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The address is saved before the link goes down because the indication and the trace further
    // down still need it. Both use this copy, so whatever MlmeCntLinkDown does to `port->Bssid`
    // cannot change the address that is reported.
    UCHAR bssid[MAC_ADDR_LEN];
    PlatformMoveMemory(bssid, port->Bssid, MAC_ADDR_LEN);
    PlatformMoveMemory(port->LastBssid, bssid, MAC_ADDR_LEN);
    (void)MlmeCntLinkDown(port, 0);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "link lost on port %u", static_cast<unsigned>(port->PortNumber));
    // The mark is cleared before the call, so one pending wake packet is indicated once even if a
    // further link loss follows. The indication goes out on port 0, whichever port lost its link.
    if (adapter->Wake.PendingWakeIndication != 0) {
        adapter->Wake.PendingWakeIndication = 0;
        (void)WOWLANPacketIndicateFunc(adapter, adapter->PortList[0]);
    }
    PlatformIndicateDisassociation(adapter, port, bssid, LINK_LOSS_REASON, LINK_LOSS_SOURCE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "disassociation from %02x:%02x:%02x:%02x:%02x:%02x indicated",
             bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
}

// ---- core dump ------------------------------------------------------------------------------------------------
void CloseCoreDump(PMP_ADAPTER adapter)
{
    // The progress mark and byte count are reset before the file is closed, and CoreDumpOpen is
    // cleared last. Once it is 0, CoreDumpData drops further bytes and a repeated end command
    // finds nothing to do.
    WriteOnce(adapter->FwDump.CoreDumpInProgress, 0);
    WriteOnce(adapter->FwDump.CoreDumpByteCount, 0);
    (void)PlatformOpenCoreDumpFile(adapter, 0);
    adapter->FwDump.CoreDumpOpen = 0;
}

// Byte 0 equal to 1 opens the file; any other value ends the dump in one of three ways. With
// AssertDumpMark set the file is closed and nothing else happens; with the file open it is closed,
// a stall is reported and a recovery is posted; with neither, the command has no effect.
void CoreDumpFile(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length)
{
    if (payload == nullptr || length < 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "core-dump file command without its byte");
        return;
    }
    if (payload[0] == 1) {
        NTSTATUS status = PlatformOpenCoreDumpFile(adapter, 1);
        // A failed open leaves CoreDumpOpen as it was. If that was 0, the data commands that
        // follow are dropped with a warning, and an unmarked end command neither reports a stall
        // nor asks for recovery.
        if (NT_SUCCESS(status)) {
            adapter->FwDump.CoreDumpOpen = 1;
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "core-dump file not opened: 0x%08X", static_cast<unsigned>(status));
        }
        return;
    }
    // Tested before CoreDumpOpen, so a marked dump never reaches the stall report or the recovery
    // request below. The mark serves for one end command: it is cleared here, and the next dump
    // takes the ordinary path unless the mark is set again.
    if (adapter->FwDump.AssertDumpMark) {
        // This dump is reported by its own event; the file only closes.
        adapter->FwDump.AssertDumpMark = 0;
        CloseCoreDump(adapter);
        return;
    }
    if (adapter->FwDump.CoreDumpOpen) {
        CloseCoreDump(adapter);
        (void)PlatformIndicateFirmwareStalled(adapter, kCoreDumpStallReason);
        // The recovery is posted as a command of its own instead of being run inside this one. Its
        // payload must be exactly one ULONG, because the INTERNAL_CMD_ERROR_RECOVERY case ignores
        // any other length.
        const ULONG kind = kCoreDumpRecoveryKind;
        NTSTATUS status =
            QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_ERROR_RECOVERY, &kind, sizeof(kind));
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "recovery after the core dump not posted: 0x%08X",
                     static_cast<unsigned>(status));
        }
    }
}

void CoreDumpData(PMP_ADAPTER adapter, PUCHAR payload, ULONG length)
{
    // Both the flag and the handle are needed: the flag says that a dump is under way, the handle
    // is what ZwWriteFile is given.
    if (!adapter->FwDump.CoreDumpOpen || adapter->FwDump.CoreDumpFile == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "%u core-dump bytes without an open file", static_cast<unsigned>(length));
        return;
    }
    IO_STATUS_BLOCK io = {};
    // No byte offset is passed, so each chunk lands at the file's current position and the dump is
    // laid out in the order the data commands run. A failed write is only traced; the file stays
    // open and later chunks are still tried.
    NTSTATUS status = ZwWriteFile(adapter->FwDump.CoreDumpFile, nullptr, nullptr, nullptr, &io, payload, length, nullptr, nullptr);
    DBGPRINT(NT_SUCCESS(status) ? TRACE_LEVEL_VERBOSE : TRACE_LEVEL_ERROR, DBG_THREAD,
             "core-dump write of %u bytes: 0x%08X", static_cast<unsigned>(length), static_cast<unsigned>(status));
}

// ---- runtime calibration collection ---------------------------------------------------------------------------
void CalibrationCollect(PMP_ADAPTER adapter)
{
    // The count the chip information reports is capped at CHIP_FACTORY_CAL_IDS, which keeps the
    // loop's index into FactoryCalIds below that bound.
    const ULONG count = adapter->HalInfo.FactoryCalIdCount < CHIP_FACTORY_CAL_IDS ? adapter->HalInfo.FactoryCalIdCount
                                                                                   : CHIP_FACTORY_CAL_IDS;
    // A cursor that has already reached the count, or a count of 0, ends the command here, so the
    // collected state is not set again and no second file write is posted.
    if (g_FactCalStore.Count >= count) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_THREAD, "calibration collection: cursor %u of %u, nothing to ask",
                 static_cast<unsigned>(g_FactCalStore.Count), static_cast<unsigned>(count));
        return;
    }
    // The cursor lives in g_FactCalStore, not in a local, so the loop continues from wherever it
    // stands. With a cursor of 2 and a count of 5 it asks for the keys at 2, 3 and 4 and leaves
    // the cursor at 5.
    while (g_FactCalStore.Count < count) {
        UCHAR band = 0;
        ULONG index = 0;
        if (!factCalKeyToBandIndex(adapter->HalInfo.FactoryCalIds[g_FactCalStore.Count], &band, &index)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "calibration key %u maps to no record",
                     static_cast<unsigned>(adapter->HalInfo.FactoryCalIds[g_FactCalStore.Count]));
            // One key without a band and index gives up the whole collection: the keys after it
            // are not asked for, the state stays as it was and no file write is posted.
            g_FactCalStore.Count = FACT_CAL_CURSOR_ENDED;
            return;
        }
        (void)QzCmdFactCalGet(adapter, band, index);
        // The cursor counts keys that were asked for; the result of the request is not looked at.
        ++g_FactCalStore.Count;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // State and time are stored before the write is posted, so the later INTERNAL_CMD_CAL_WRITE
    // moves the state on from COLLECTED to WRITTEN and not the other way round. KeQuerySystemTime
    // gives the time in 100-nanosecond units since 1601.
    g_FactCalStore.State = FACT_CAL_STATE_COLLECTED;
    g_FactCalStore.StateTime = now.QuadPart;
    NTSTATUS status = QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_CAL_WRITE, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "calibration file write not posted: 0x%08X", static_cast<unsigned>(status));
    }
}

// ---- host CSR dump ------------------------------------------------------------------------------------------------
void HostCsrDump(PMP_ADAPTER adapter)
{
    // The mode is read once and remembered, so that taking and returning ownership stay paired
    // even if LowPowerMode changes during the dump. Testing it again at the end could leave
    // ownership with the driver or give back what was never taken.
    const BOOLEAN bracket = static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) != 0);
    if (bracket) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    HalShowHostCsrInfo(adapter);
    // The read's status is discarded, so the initial 0 gives the trace a defined value should the
    // read store nothing.
    ULONG value = 0;
    (void)HifIoRead32(adapter, kHostCsrTraceRegister, &value);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "register 0x%08X = 0x%08X", static_cast<unsigned>(kHostCsrTraceRegister),
             static_cast<unsigned>(value));
    if (bracket) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
}

// ---- connection-start time-out ---------------------------------------------------------------------------------
void ConnectStartTimeout(PMP_ADAPTER adapter)
{
    // The time-out is handled on the control thread some time after it was posted, so the scan may
    // be over by then. Without the flag there is nothing to abort, and the neighbour list is left
    // alone.
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        return;
    }
    (void)MlmeUpdateRepositTabFromScanTab(adapter, 1, 0);
    ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
    (void)QzCmdSendAbortScan(adapter);
    // Cleared last, after the abort has been sent. The flag also matters to transmission:
    // ChkTxSwStatus holds back a port outside the Wi-Fi Direct group states while a scan runs and
    // its BSS is absent, and this lifts that hold.
    AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
}

// ---- WiFiCx peers ------------------------------------------------------------------------------------------------
void WifiCxPeer(PMP_PORT port, ULONG cmdId, const UCHAR* payload, ULONG length)
{
    if (payload == nullptr || length < MAC_ADDR_LEN) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "WiFiCx peer command 0x%08X without a peer address",
                 static_cast<unsigned>(cmdId));
        return;
    }
    // A port of another type, or one without a NetAdapter object, has no peer to report, so the
    // command ends quietly and not as an error.
    if (port->PortType != EXTSTA || port->NetAdapter == nullptr) {
        return;
    }
    // The entry is looked up by the fixed index kPeerWlanIndex, not by the address in the payload.
    // The payload address is handed on separately to the add or remove call.
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, kPeerWlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "WiFiCx peer command 0x%08X: no station entry %u",
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(kPeerWlanIndex));
        return;
    }
    // The handler sends only the add and remove ids here, so the other branch is
    // INTERNAL_CMD_REMOVE_PEER.
    if (cmdId == INTERNAL_CMD_ADD_PEER) {
        MacTabAddPeer(port->Adapter, port, entry, payload);
    } else {
        MacTabRemovePeer(port->Adapter, port, entry, payload);
    }
}

// ---- ICS log ------------------------------------------------------------------------------------------------------
void IcsFile(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length)
{
    // Only a first byte of 1 opens the log. A null or empty payload counts as a close, which lets
    // a caller close the log without building a payload; the handler's `icsClose` test follows the
    // same rule and the two must stay in step.
    const UCHAR open = payload != nullptr && length >= 1 && payload[0] == 1;
    if (open) {
        // A second open while the log is open is ignored, so the handle in use is not replaced by
        // a new one.
        if (ReadOnce(adapter->FwDump.IcsLogOpen)) {
            return;
        }
        NTSTATUS status = PlatformOpenIcsLogFile(adapter, 1);
        if (NT_SUCCESS(status)) {
            // Set only once the file has been opened.
            WriteOnce(adapter->FwDump.IcsLogOpen, 1);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "ICS log not opened: 0x%08X", static_cast<unsigned>(status));
        }
        return;
    }
    if (ReadOnce(adapter->FwDump.IcsLogOpen)) {
        // The reverse of opening: the flag goes down before the file is closed, so the writers,
        // which test the flag first, stop using the handle before it goes away.
        WriteOnce(adapter->FwDump.IcsLogOpen, 0);
        (void)PlatformOpenIcsLogFile(adapter, 0);
    }
}

void IcsWriteToFile(PMP_ADAPTER adapter, PUCHAR bytes, ULONG length)
{
    if (!ReadOnce(adapter->FwDump.IcsLogOpen) || adapter->FwDump.IcsLogFile == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_THREAD, "ICS log closed: %u bytes not written", static_cast<unsigned>(length));
        return;
    }
    IO_STATUS_BLOCK io = {};
    // As with the core dump, no offset is given, so records follow one another in the order they
    // are written.
    NTSTATUS status = ZwWriteFile(adapter->FwDump.IcsLogFile, nullptr, nullptr, nullptr, &io, bytes, length, nullptr, nullptr);
    DBGPRINT(NT_SUCCESS(status) ? TRACE_LEVEL_VERBOSE : TRACE_LEVEL_ERROR, DBG_THREAD, "ICS log write of %u bytes: 0x%08X",
             static_cast<unsigned>(length), static_cast<unsigned>(status));
}

void IcsWrite(PMP_ADAPTER adapter, const UCHAR* payload, ULONG length)
{
    // The packet's own first u16 is its length, the length field included; it must lie within what
    // was posted.
    USHORT packetLength = 0;
    // A null payload, or one too short for the length field, leaves packetLength at 0, and the
    // check below then drops it along with the malformed lengths.
    if (payload != nullptr && length >= sizeof(USHORT)) {
        std::memcpy(&packetLength, payload, sizeof(USHORT));
    }
    // The lower bound holds because the length counts its own two bytes. With 64 bytes posted, a
    // packet length of 60 is accepted and the last 4 bytes are ignored, while 1 and 70 are both
    // dropped.
    if (packetLength < sizeof(USHORT) || packetLength > length) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "ICS packet of length %u in %u bytes dropped",
                 static_cast<unsigned>(packetLength), static_cast<unsigned>(length));
        return;
    }
    // A 4-byte packet makes a 20-byte record, but the buffer must still be 24 bytes because the
    // time-sync record is built in it first. A 100-byte packet makes a record of 116 bytes, and
    // the buffer is that size.
    const ULONG recordLength = ICS_RECORD_HEADER_SIZE + packetLength;
    // The time-sync record is written through the same buffer before the record header is built.
    const ULONG bufferSize = recordLength > ICS_TIME_SYNC_SIZE ? recordLength : ICS_TIME_SYNC_SIZE;
    PUCHAR buffer = nullptr;
    NTSTATUS status = PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&buffer), bufferSize, TAG_ZV19);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "no buffer for an ICS record: 0x%08X", static_cast<unsigned>(status));
        return;
    }
    (void)nicRxWriteIcsTimeSync(adapter, buffer);
    // By now any time-sync record has been written to the file, so its bytes in the buffer may be
    // overwritten.
    ICS_RECORD_HEADER header = {};
    header.Magic = ICS_RECORD_MAGIC;
    header.Version = 1;
    // Taken after the time-sync call, which uses up a counter value of its own. With
    // IcsTimeSyncCnt at 100 and the counter at 200, the time-sync record carries 200 and this
    // packet 201.
    header.Counter = adapter->FwDump.IcsRecordCounter++;
    header.Type = ICS_RECORD_TYPE_PACKET;
    header.Length = packetLength;
    PlatformMoveMemory(buffer, &header, sizeof(header));
    PlatformMoveMemory(buffer + ICS_RECORD_HEADER_SIZE, payload, packetLength);
    // The record length is passed, not the buffer size. For a 20-byte record in a 24-byte buffer,
    // the last 4 bytes are not part of the record and would break the sequence of records in the
    // file.
    IcsWriteToFile(adapter, buffer, recordLength);
    // The size must be the one given to the allocation, hence bufferSize and not recordLength. The
    // buffer is freed whether or not the record reached the file.
    PlatformFreeMemory(buffer, bufferSize);
}

}  // namespace

// The buffer must have room for ICS_TIME_SYNC_SIZE bytes. TRUE means the record was built and a
// counter value used, not that it reached the file: a closed log or a failed write still returns
// TRUE.
BOOLEAN nicRxWriteIcsTimeSync(PMP_ADAPTER adapter, PUCHAR buffer)
{
    // An "IcsTimeSyncCnt" of 0 means no time-sync records.
    const ULONG every = adapter->RegistryBlock.IcsTimeSyncCnt;
    // The test for 0 comes first and so also guards the remainder against division by zero. A
    // counter of 0 qualifies, so the first record of a fresh count is a time sync. With a setting
    // of 1 every packet gets one: sync 0, packet 1, sync 2, packet 3.
    if (every == 0 || adapter->FwDump.IcsRecordCounter % every != 0) {
        return FALSE;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    ICS_TIME_SYNC_RECORD record = {};
    record.Magic = ICS_RECORD_MAGIC;
    record.Version = 1;
    record.Counter = adapter->FwDump.IcsRecordCounter++;
    record.Type = ICS_RECORD_TYPE_TIME_SYNC;
    record.Length = sizeof(ULONG64);
    // System time counts 100-nanosecond units from 1601, so times 100 it is nanoseconds, from
    // which the span up to 1970 is taken. The system time 116444736010000000, one second into
    // 1970, gives 1000000000. The cast must come before the multiplication: the product for
    // present dates is beyond the range of a signed 64-bit integer.
    record.UnixTimeNs = static_cast<ULONG64>(now.QuadPart) * 100 - kUnixEpochSeconds * 1000000000ull;
    PlatformMoveMemory(buffer, &record, sizeof(record));
    if (ReadOnce(adapter->FwDump.IcsLogOpen) && adapter->FwDump.IcsLogFile != nullptr) {
        IO_STATUS_BLOCK io = {};
        NTSTATUS status =
            ZwWriteFile(adapter->FwDump.IcsLogFile, nullptr, nullptr, nullptr, &io, buffer, sizeof(record), nullptr, nullptr);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "ICS time-sync write: 0x%08X", static_cast<unsigned>(status));
        }
    }
    return TRUE;
}

// The return value tells the caller only whether there was a port with an adapter. Dropped
// commands, unknown ids, short payloads and failed actions all return STATUS_SUCCESS; their
// outcome is traced or discarded.
NTSTATUS NdisCommonHifControlThreadHandler(PMP_PORT port, ULONG cmdId, PUCHAR payload, ULONG length)
{
    // The trace comes before the null check so that a rejected command is logged as well, which is
    // why it guards `port` itself and prints 0 for a missing one.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "internal command 0x%08X for port %u, %u bytes",
             static_cast<unsigned>(cmdId), port != nullptr ? static_cast<unsigned>(port->PortNumber) : 0u,
             static_cast<unsigned>(length));
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "no port for internal command id 0x%08X", static_cast<unsigned>(cmdId));
        return STATUS_INVALID_PARAMETER;
    }
    PMP_ADAPTER adapter = port->Adapter;
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "no adapter for internal command id 0x%08X", static_cast<unsigned>(cmdId));
        return STATUS_INVALID_PARAMETER;
    }
    // Closing the ICS log is never dropped: the teardown closes it this way, and a file handle must not
    // outlive the adapter because the device stopped answering.
    const BOOLEAN icsClose = static_cast<BOOLEAN>(cmdId == INTERNAL_CMD_ICS_FILE && (payload == nullptr || length < 1 ||
                                                                                     payload[0] != 1));
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_THREAD_CMD_DROP) && !icsClose) {
        return STATUS_SUCCESS;
    }
    ULONG value = 0;
    PMP_PORT target = nullptr;
    switch (cmdId) {
    case INTERNAL_CMD_RESET:
        if ((target = PayloadPort(adapter, cmdId, payload, length)) != nullptr) {
            NdisCommonInfoResetHandler(target);
        }
        break;
    case INTERNAL_CMD_DEFAULT_KEY_ID:
        if ((target = PayloadPort(adapter, cmdId, payload, length)) != nullptr) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "default key id of port %u",
                     static_cast<unsigned>(target->PortNumber));
            (void)MlmeInfoStaOidSetWEPDefaultKeyID(target);
        }
        break;
    case INTERNAL_CMD_POWER_MGMT_MODE:
        if (PayloadUlong(cmdId, payload, length, &value)) {
            (void)MlmeInfoPnpSetPowerMgmtMode(adapter, port, value);
        }
        break;
    case INTERNAL_CMD_STA_PERIODIC:
        // Port 0 is tested at execution time, since the command may run when that port does not
        // exist or is not yet marked as created.
        if (adapter->PortList[0] != nullptr && adapter->PortList[0]->Created) {
            (void)STAMlmePeriodicExec(adapter);
        }
        break;
    case INTERNAL_CMD_SET_PHY_MODE:
        if (PayloadUlong(cmdId, payload, length, &value)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "wireless mode %s for port %u", DecodePhyMode(value),
                     static_cast<unsigned>(port->PortNumber));
            (void)MlmeInfoSetPhyMode(adapter, port, static_cast<UCHAR>(value), 1);
        }
        break;
    case INTERNAL_CMD_LINK_LOSS:
        if ((target = PayloadPort(adapter, cmdId, payload, length)) != nullptr) {
            LinkLoss(adapter, target);
        }
        break;
    case INTERNAL_CMD_FW_CMD_CALLBACK:
        QzCmdSlotCallbackHandler(adapter, payload, length);
        break;
    case INTERNAL_CMD_CORE_DUMP_FILE:
        CoreDumpFile(adapter, payload, length);
        break;
    case INTERNAL_CMD_CORE_DUMP_DATA:
        CoreDumpData(adapter, payload, length);
        break;
    case INTERNAL_CMD_FW_RECOVERY:
        // On a chip without this operation the command does nothing, and the mark below must not
        // be set, as no recovery would run to clear it.
        if (adapter->HalOps.FwRecovery != nullptr) {
            // As for an L0.5: no command goes to the firmware being reset until the subsystem reset is
            // done (the recovery clears the mark), or it would hold a command slot waiting for an
            // answer that never comes while the download needs every slot.
            __atomic_store_n(&adapter->FwCmd.RecoveryInProgress, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
            NTSTATUS status = adapter->HalOps.FwRecovery(adapter);
            // STATUS_NOT_SUPPORTED is accepted as an answer and not escalated. The comparison is
            // with STATUS_SUCCESS and not NT_SUCCESS, so any other status, even an informational
            // one, goes to FwRecoveryFailedPldr.
            if (status != STATUS_SUCCESS && status != STATUS_NOT_SUPPORTED) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "firmware recovery: 0x%08X", static_cast<unsigned>(status));
                (void)FwRecoveryFailedPldr(adapter, status);
            }
        }
        break;
    case INTERNAL_CMD_ERROR_RECOVERY:
        // The length must match exactly, unlike in PayloadUlong: an 8-byte payload is ignored here
        // instead of having its first four bytes used as the recovery kind.
        if (payload != nullptr && length == sizeof(ULONG)) {
            std::memcpy(&value, payload, sizeof(ULONG));
            (void)ErrorRecoveryProc(adapter, value);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "recovery request of %u bytes ignored", static_cast<unsigned>(length));
        }
        break;
    case INTERNAL_CMD_CAL_COLLECT:
        CalibrationCollect(adapter);
        break;
    case INTERNAL_CMD_CAL_WRITE:
        g_FactCalStore.State = FACT_CAL_STATE_WRITTEN;
        (void)writeFactCalfile(adapter);
        break;
    case INTERNAL_CMD_HOST_CSR_DUMP:
        HostCsrDump(adapter);
        break;
    case INTERNAL_CMD_DYNAMIC_ICS_ON:
        (void)setDynamicICS(adapter, 1, 0);
        (void)setDynamicICS(adapter, 1, 1);
        break;
    case INTERNAL_CMD_DYNAMIC_ICS_OFF:
        (void)setDynamicICS(adapter, 0, 0);
        break;
    // The payload is handed on without its length, here and for INTERNAL_CMD_DISCONNECT and
    // INTERNAL_CMD_MCAST_CON_ABORT, so whoever posts these commands must supply all that the
    // called function reads.
    case INTERNAL_CMD_MCC_SWITCH:
        (void)MultiChannelSwitchExec(port, payload);
        break;
    case INTERNAL_CMD_MLME_PERIODIC:
        (void)MlmePeriodicExecPassivLevel(adapter, port);
        break;
    case INTERNAL_CMD_POWER_CONSUMPTION:
        (void)MlmePowerConsumptionCtrl(adapter, port);
        break;
    case INTERNAL_CMD_RESTORE_CH_PRIVILEGE:
        (void)DoRestoreChannelPrivilege(adapter, port);
        break;
    case INTERNAL_CMD_CONNECT_START_TIMEOUT:
        ConnectStartTimeout(adapter);
        break;
    case INTERNAL_CMD_DBDC_DISABLE:
        (void)MultiBandDisableDbdcDecision(adapter, port, 0);
        break;
    // The braces are needed: C++ does not let the later case labels jump past the initialised
    // locals. The two counts only satisfy the call's signature and are not read afterwards.
    case INTERNAL_CMD_DISCONNECT: {
        ULONG written = 0;
        ULONG needed = 0;
        (void)DisconnectRequest(adapter, port, &written, &needed, 0, payload);
        break;
    }
    case INTERNAL_CMD_RADIO_PERIODIC:
        (void)MlmeRadioPeriodicExecPassivLevel(adapter, port);
        break;
    case INTERNAL_CMD_MCAST_CON_ABORT:
        (void)MultiChannelMcastConAbortExec(port, payload);
        break;
    // Both ids share one function, which tells them apart by the command id passed along.
    case INTERNAL_CMD_REMOVE_PEER:
    case INTERNAL_CMD_ADD_PEER:
        WifiCxPeer(port, cmdId, payload, length);
        break;
    // A close gets here even while other commands are being dropped, so this path must not depend
    // on the device answering.
    case INTERNAL_CMD_ICS_FILE:
        IcsFile(adapter, payload, length);
        break;
    case INTERNAL_CMD_ICS_WRITE:
        IcsWrite(adapter, payload, length);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "unknown internal command id 0x%08X dropped", static_cast<unsigned>(cmdId));
        break;
    }
    return STATUS_SUCCESS;
}
