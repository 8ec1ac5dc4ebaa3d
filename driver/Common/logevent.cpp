// The system event log.
#include "Common/logevent.h"

#include "kshim/eventlog.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "Common/mlme/mlmesync.h"
#include "Common/p2p/p2p_ctrl.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/wificxmain.h"

namespace {

// The system takes the entry size as a single byte, so this size plus a full padded piece must
// stay below 256; check that sum before raising EVENT_LOG_PIECE_SIZE.
constexpr ULONG kEntryFixedSize = sizeof(IO_ERROR_LOG_PACKET);  // 56: the fixed part and 8 dump bytes
constexpr SIZE_T kClientTextSize = 128;

// Rounds up to a multiple of 4, because the dump data of an error-log entry is counted in whole
// ULONGs: 5 becomes 8, and 8 stays 8.
ULONG RoundUp4(ULONG n) { return (n + 3) & ~3u; }

// The 40-byte record of the driver-life entries.
#pragma pack(push, 1)
struct DriverLifeRecord {
    // UTC time in units of 100 ns since 1601, as KeQuerySystemTime delivers it.
    LONGLONG SystemTime;
    // Zero-filled when the text is shorter; a text of 32 characters or more fills the field
    // without a terminator, so a reader must stop at 32.
    CHAR Version[32];
};
#pragma pack(pop)
// The record goes into the log as raw bytes, so its packed layout (8 + 32) is the format a log
// reader sees.
static_assert(sizeof(DriverLifeRecord) == 40, "driver-life record is 40 bytes");

// Shared body of the init and unload events; `caller` only names the public function in the trace.
void LogDriverLife(PMP_ADAPTER adapter, ULONG messageId, PCSTR caller)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "%s: no adapter", caller);
        return;
    }
    // Zeroing first gives the version text its padding, since only the text's own characters are
    // copied below.
    DriverLifeRecord record = {};
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    record.SystemTime = now.QuadPart;
    SIZE_T length = std::strlen(QZL_DRIVER_VERSION_TEXT);
    PlatformMoveMemory(record.Version, QZL_DRIVER_VERSION_TEXT,
                       static_cast<ULONG>(length < sizeof(record.Version) ? length : sizeof(record.Version)));
    (void)WriteSystemEventLog(adapter, messageId, 0, &record, sizeof(record));
}

// The writers of a fixed text: no adapter, no entry.
void LogFixedText(PMP_ADAPTER adapter, ULONG messageId, PCSTR text, PCSTR caller)
{
    // Tested here as well as in WriteSystemEventLog so that the trace names the public function
    // that was called.
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "%s: no adapter", caller);
        return;
    }
    (void)WriteSystemEventLog(adapter, messageId, 0, text, static_cast<USHORT>(std::strlen(text)));
}

// Logs a one-byte counter and hands back the writer's status. The recovery functions pass a null
// counter only together with a null adapter, which is turned away before the counter is used.
NTSTATUS LogCounter(PMP_ADAPTER adapter, ULONG messageId, const UCHAR* counter, PCSTR caller)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "%s: no adapter", caller);
        return STATUS_SUCCESS;
    }
    return WriteSystemEventLog(adapter, messageId, 0, counter, sizeof(UCHAR));
}

// A client entry of the group owner: the client count, the entry's WLAN index and the peer's address as
// text, logged without its terminator.
void LogClientText(PMP_ADAPTER adapter, ULONG messageId, PCSTR format, PMAC_TABLE_ENTRY entry, const UCHAR* peer)
{
    // The caller updates GoClientCount first, so the text shows the count after the change.
    // Address bytes print without leading zeros: 0x05 appears as "5". A text that does not fit is
    // dropped as a whole, not logged cut short.
    CHAR text[kClientTextSize] = {};
    if (!NT_SUCCESS(RtlStringCbPrintfA(text, sizeof(text), format, static_cast<int>(adapter->GoClientCount),
                                       static_cast<int>(entry->WlanIdx), peer[0], peer[1], peer[2], peer[3], peer[4],
                                       peer[5]))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_AP, "client event 0x%08X: text does not fit", static_cast<unsigned>(messageId));
        return;
    }
    (void)WriteSystemEventLog(adapter, messageId, 0, text, static_cast<USHORT>(std::strlen(text)));
}

}  // namespace

// Splits the data into pieces of at most 184 bytes and writes one error-log entry for each: 400
// bytes give entries of 184, 184 and 32. STATUS_SUCCESS does not prove that something was logged,
// as it is also the answer without an adapter or with the log switched off.
NTSTATUS WriteSystemEventLog(PMP_ADAPTER adapter, ULONG messageId, UCHAR mode, const void* data, USHORT length)
{
    UNREFERENCED_PARAMETER(mode);
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "event 0x%08X without an adapter", static_cast<unsigned>(messageId));
        return STATUS_SUCCESS;
    }
    if (adapter->EnableSystemEventLog != 1) {
        return STATUS_SUCCESS;
    }
    // One serial per event, shared by its entries, lets a reader join the pieces again; the
    // interlocked step keeps concurrent events apart. A number is used up even if the write then
    // fails.
    ULONG serial = static_cast<ULONG>(InterlockedIncrement(&adapter->EventSerialNumber));
    // Null data counts as empty whatever `length` says, and an empty event still gets one entry,
    // so the message id itself is logged.
    ULONG total = data != nullptr ? length : 0;
    // Rounds up: 184 bytes make one piece, 185 make (185 + 183) / 184 = 2.
    ULONG pieces = total == 0 ? 1 : (total + EVENT_LOG_PIECE_SIZE - 1) / EVENT_LOG_PIECE_SIZE;
    const UCHAR* next = static_cast<const UCHAR*>(data);
    ULONG remaining = total;
    for (ULONG piece = 1; piece <= pieces; ++piece) {
        ULONG size = remaining > EVENT_LOG_PIECE_SIZE ? EVENT_LOG_PIECE_SIZE : remaining;
        ULONG padded = RoundUp4(size);
        if (adapter->Fdo == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "event 0x%08X: no device object", static_cast<unsigned>(messageId));
            return EVENT_LOG_WRITE_FAILED;
        }
        auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
            IoAllocateErrorLogEntry(adapter->Fdo, static_cast<UCHAR>(kEntryFixedSize + padded)));
        // The allocation can fail at any piece. Entries already written stay in the log, so a
        // reader may find fewer pieces than the sequence number announces.
        if (entry == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "event 0x%08X: no entry for piece %u", static_cast<unsigned>(messageId),
                     static_cast<unsigned>(piece));
            return EVENT_LOG_WRITE_FAILED;
        }
        // Clears the whole allocation, so that the padding and the unused header fields reach the
        // log as zeros.
        PlatformZeroMemory(entry, kEntryFixedSize + padded);
        entry->ErrorCode = static_cast<NTSTATUS>(messageId);
        // The high half is the piece number from 1, the low half the number of pieces: piece 2 of
        // 3 is 0x20003.
        entry->SequenceNumber = piece * 0x10000 + pieces;
        entry->IoControlCode = serial;
        // Covers the padded data and the 8 dump bytes already inside the fixed size, so 5 data
        // bytes are reported as 8 + 8 = 16, ending in zeros.
        entry->DumpDataSize = static_cast<USHORT>(padded + 8);
        // Copies `size`, not `padded`, so nothing is read past the end of the caller's data.
        PlatformMoveMemory(entry->DumpData, next, size);
        // This hands the entry over to the system; it must not be touched or freed afterwards.
        IoWriteErrorLogEntry(entry);
        next = next != nullptr ? next + size : nullptr;
        remaining -= size;
    }
    return STATUS_SUCCESS;
}

void LogEventDriverInit(PMP_ADAPTER adapter) { LogDriverLife(adapter, EVENT_LOG_DRIVER_INIT, __func__); }

void LogEventDriverUnload(PMP_ADAPTER adapter) { LogDriverLife(adapter, EVENT_LOG_DRIVER_UNLOAD, __func__); }

// ================================================================================================
// clients of the group owner
// ================================================================================================
void LogEventConnectClient(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry, const UCHAR* peer)
{
    if (adapter == nullptr || entry == nullptr || peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_AP, "%s: no adapter, station entry or address", __func__);
        return;
    }
    // Counted before the text is built, so the first client logs 1. The count moves even while the
    // event log is switched off.
    ++adapter->GoClientCount;
    LogClientText(adapter, EVENT_LOG_CLIENT_CONNECT, "Connected Clients :%d, PeerId = %d, PeerAddr = %x:%x:%x:%x:%x:%x\n",
                  entry, peer);
}

void LogEventDisconnectClient(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry, const UCHAR* peer)
{
    if (adapter == nullptr || entry == nullptr || peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_AP, "%s: no adapter, station entry or address", __func__);
        return;
    }
    // A disconnect logged without its connect leaves the count at 0.
    if (adapter->GoClientCount != 0) {
        --adapter->GoClientCount;
    }
    LogClientText(adapter, EVENT_LOG_CLIENT_DISCONNECT,
                  "Remaining Connected Clients :%d, PeerId = %d, PeerAddr = %x:%x:%x:%x:%x:%x\n", entry, peer);
}

// ================================================================================================
// Wi-Fi Direct steps
// ================================================================================================
void LogEventDiscoveryStart(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_DISCOVERY_STARTED, "Discovery Started\n", __func__);
}

void LogEventDiscoveryComplete(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_DISCOVERY_COMPLETED, "Discovery Completed\n", __func__);
}

void LogEventP2PClientRole(PMP_ADAPTER adapter) { LogFixedText(adapter, EVENT_LOG_P2P_CLIENT_ROLE, "GC Role\n", __func__); }

void LogEventP2PStartGO(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "%s: no adapter or port", __func__);
        return;
    }
    // Picks the event by the kind of group owner; both targets end in LogFixedText and use the
    // port only for a null check.
    if (port->HotspotGo) {
        LogEventHotspotGO(adapter, port);
    } else {
        LogEventMiracastGO(adapter, port);
    }
}

void LogEventHotspotGO(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "%s: no port", __func__);
        return;
    }
    LogFixedText(adapter, EVENT_LOG_HOTSPOT_GO, "GO Enabled For Hotspot\n", __func__);
}

void LogEventMiracastGO(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "%s: no port", __func__);
        return;
    }
    LogFixedText(adapter, EVENT_LOG_MIRACAST_GO, "GO Enabled For Miracast\n", __func__);
}

void LogEventStopGO(PMP_ADAPTER adapter) { LogFixedText(adapter, EVENT_LOG_STOP_GO, "STOP GO \n", __func__); }

void LogEventP2PGoNegoReqRecv(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_GO_NEGO_REQ_RECV, "GO Negotiation Request Received", __func__);
}

void LogEventP2PGoNegoRspRecv(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_GO_NEGO_RSP_RECV, "GO Negotiation Response Received", __func__);
}

void LogEventP2PGoNegoCnfRecv(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_GO_NEGO_CNF_RECV, "GO Negotiation Confirmation Received", __func__);
}

void LogEventP2PGoNegoReqSend(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_GO_NEGO_REQ_SEND, "GO Negotiation Request Send", __func__);
}

void LogEventP2PGoNegoRspSend(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_GO_NEGO_RSP_SEND, "GO Negotiation Response Send", __func__);
}

void LogEventP2PGoNegoCnfSend(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_GO_NEGO_CNF_SEND, "GO Negotiation Confirmation Send", __func__);
}

void LogEventP2PPersistentGroup(PMP_ADAPTER adapter)
{
    LogFixedText(adapter, EVENT_LOG_PERSISTENT_GROUP, "Persistent Group Invite", __func__);
}

void LogEventP2PConnection(PMP_ADAPTER adapter, PMP_PORT port)
{
    // `port` is only checked; the kind of connection comes from the adapter and the station port.
    if (adapter == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "%s: no adapter or port", __func__);
        return;
    }
    PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
    if (station == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "%s: no station port", __func__);
        return;
    }
    // Two channels in use decide the event at once, without looking at the ports; the dual-band
    // flag then only selects the text.
    if (ReadOnce(adapter->MccActive) != 0 || adapter->TwoChannelConcurrency != 0) {
        LogFixedText(adapter, EVENT_LOG_P2P_CONNECTION,
                     ReadOnce(adapter->Mlme.Cntl.DbdcActive) != 0 ? "DBDC Connection" : "MCC Connection", __func__);
        return;
    }
    // One channel for all: the station and the running Wi-Fi Direct client or group owner share it.
    const UCHAR channel = station->Channel.PrimaryChannel;
    PMP_PORT port0 = adapter->PortList[0];
    PMP_PORT client = adapter->P2pBlock != nullptr ? adapter->P2pBlock->ClientPort : nullptr;
    PMP_PORT go = adapter->P2pBlock != nullptr ? adapter->P2pBlock->GoPort : nullptr;
    // Port 0 must be connected for the client role to count, while the group owner below is judged
    // without it.
    const bool port0Connected = port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
    const bool clientShares = port0Connected && client != nullptr && client->Active &&
                              client->Channel.PrimaryChannel == channel;
    const bool goShares = go != nullptr && go->Active && go->P2pGoActive != 0 && go->Channel.PrimaryChannel == channel;
    // Without a shared channel nothing is logged: with the station on 36, a running group owner on
    // 36 logs "ch : 36", one on 149 logs nothing.
    if (!clientShares && !goShares) {
        return;
    }
    CHAR text[64] = {};
    if (NT_SUCCESS(RtlStringCbPrintfA(text, sizeof(text), "SCC Connection : Infra and GC/GO ch : %d",
                                      static_cast<int>(channel)))) {
        (void)WriteSystemEventLog(adapter, EVENT_LOG_P2P_CONNECTION, 0, text, static_cast<USHORT>(std::strlen(text)));
    }
}

// ================================================================================================
// recovery counters
// ================================================================================================
NTSTATUS LogEventDriverIOFail(PMP_ADAPTER adapter)
{
    // The test avoids forming a member address from a null adapter; LogCounter then traces the
    // missing adapter and returns success.
    return LogCounter(adapter, EVENT_LOG_IO_FAIL, adapter != nullptr ? &adapter->Recovery.RecoveryIoFailCount : nullptr, __func__);
}

NTSTATUS LogEventDriverSerCount(PMP_ADAPTER adapter)
{
    return LogCounter(adapter, EVENT_LOG_SER_COUNT, adapter != nullptr ? &adapter->Recovery.RecoveryL05Count : nullptr, __func__);
}

NTSTATUS LogEventDriverBusHang(PMP_ADAPTER adapter)
{
    return LogCounter(adapter, EVENT_LOG_BUS_HANG, adapter != nullptr ? &adapter->Recovery.RecoveryBusHangCount : nullptr,
                      __func__);
}
