// Private requests that switch the in-chip logging (ICS) and the sniffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Common/byteorder.h"
#include "Common/common.h"
#include "Common/diag_sniffer.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {


// The size is a requirement on the record only: the code reads no further than byte 17.
constexpr ULONG kIcsRecordSize = 80;
// Values of the 16-bit selector in bytes 4 and 5 of the record. 0 and 1 name one entry of
// IcsLogging, 2 names both, and 3 names the separate dynamic switch.
constexpr USHORT kIcsSelectFirst = 0;
constexpr USHORT kIcsSelectSecond = 1;
constexpr USHORT kIcsSelectBoth = 2;
constexpr USHORT kIcsSelectDynamic = 3;

// Sixteen bytes of request fields and three 32-bit counters, which the query writes at 16, 20 and
// 24.
constexpr ULONG kSnifferRecordSize = 28;
constexpr ULONG kSnifferStart = 0;
constexpr ULONG kSnifferStop = 1;
constexpr ULONG kSnifferQuery = 2;

// With every switch off the logger stops: the ICS thread closes its file.
void StopIcsWhenAllOff(PMP_ADAPTER adapter)
{
    // The callers write their switches before they come here, as the test reads the stored values.
    // One switch still on keeps the file open. Nothing remembers an earlier stop, so calling again
    // with all of them off queues the command again.
    FW_DUMP_BLOCK& d = adapter->FwDump;
    if (ReadOnce(d.IcsLogging[0]) == 0 && ReadOnce(d.IcsLogging[1]) == 0 && ReadOnce(d.IcsLoggingDynamic) == 0) {
        const UCHAR close = 0;
        const NTSTATUS queued = QZEnqueueIcsCmd(adapter, adapter->PortList[0], INTERNAL_CMD_ICS_FILE, &close, sizeof(close));
        if (queued != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "ICS stop not queued: 0x%08X", static_cast<unsigned>(queued));
        }
    }
}

// Leaves monitor mode; the firmware's answer is the result.
NTSTATUS SnifferOff(PMP_ADAPTER adapter) { return QzCmdSetSnifferMode(adapter, 0, 1, 1, 0); }

}  // namespace

// Updates the driver's own switches first, then passes the request on to the firmware. A firmware
// error is only traced, so success here means that the record was accepted, not that the chip
// switched.
NTSTATUS FuncSetIcs(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kIcsRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR mode = record[0];
    const UCHAR on = record[1];
    // Other modes are accepted without effect: neither the switches nor the firmware are touched.
    if (mode != 2 && mode != 3) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "ICS mode %u: nothing to switch", static_cast<unsigned>(mode));
        return STATUS_SUCCESS;
    }
    FW_DUMP_BLOCK& d = adapter->FwDump;
    // Little-endian: the bytes 2, 0 give 2, which selects both entries.
    const USHORT selector = static_cast<USHORT>(record[4] | (record[5] << 8));
    // A value above 1 leaves the driver's switches alone, but it still reaches the firmware in the
    // payload below.
    if (on <= 1) {
        switch (selector) {
        case kIcsSelectFirst: WriteOnce(d.IcsLogging[0], on); break;
        case kIcsSelectSecond: WriteOnce(d.IcsLogging[1], on); break;
        case kIcsSelectBoth: WriteOnce(d.IcsLogging[0], on); WriteOnce(d.IcsLogging[1], on); break;
        case kIcsSelectDynamic: WriteOnce(d.IcsLoggingDynamic, on); break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "ICS selector %u", static_cast<unsigned>(selector));
            break;
        }
    }
    // Has to follow the switch above, since it decides by the values just stored.
    StopIcsWhenAllOff(adapter);
    UCHAR payload[FW_ICS_PAYLOAD_SIZE] = {};
    // The firmware's layout differs from the record's: the on byte stays at 1, the mode moves from
    // 0 to 4, and bytes 2 and 3 move to 5 and 6. Bytes 4 to 11, selector first, move to 8, 12 to
    // 15 move to 16, and 16 and 17 move to 20. Whatever is not filled stays zero from the
    // initializer.
    payload[1] = on;
    payload[4] = mode;
    payload[5] = record[2];
    payload[6] = record[3];
    std::memcpy(payload + 8, record + 4, 8);
    std::memcpy(payload + 16, record + 12, 4);
    std::memcpy(payload + 20, record + 16, 2);
    const NTSTATUS sent = QzCmdSetIcs(adapter, payload);
    if (sent != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "ICS switch: 0x%08X", static_cast<unsigned>(sent));
    }
    return STATUS_SUCCESS;
}

// Switches both entries of IcsLogging together without a request record. Any value but 1 takes the
// off path, and unlike FuncSetIcs the firmware's status is returned to the caller.
NTSTATUS setDynamicICS(PMP_ADAPTER adapter, UCHAR on, UCHAR second)
{
    FW_DUMP_BLOCK& d = adapter->FwDump;
    if (on == 1) {
        WriteOnce(d.IcsLogging[0], 1);
        WriteOnce(d.IcsLogging[1], 1);
        WriteOnce(d.IcsLoggingDynamic, 0);
    } else {
        WriteOnce(d.IcsLogging[0], 0);
        WriteOnce(d.IcsLogging[1], 0);
        // The off path does not touch the dynamic switch, so the file is closed only if that one
        // is already 0.
        StopIcsWhenAllOff(adapter);
    }
    UCHAR payload[FW_ICS_PAYLOAD_SIZE] = {};
    payload[1] = on;
    payload[4] = 2;
    // Byte 8 is where FuncSetIcs places the selector, so this is the same command as a mode 2
    // request for both entries.
    payload[8] = static_cast<UCHAR>(kIcsSelectBoth);
    payload[10] = second;
    return QzCmdSetIcs(adapter, payload);
}

// Starts, stops or queries the sniffer by the command in the first 32-bit word. The query answers
// in the same record, which is why its size must match exactly.
NTSTATUS FuncSniffer(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kSnifferRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // A scan in progress is ended for any command, the query and unknown ones included, before the
    // command is looked at. The abort's own result does not matter here: the flag is cleared
    // either way.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
        (void)QzCmdSendAbortScan(adapter);
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
    }
    switch (ReadLe32(record)) {
    case kSnifferStart: {
        // Monitor mode is entered only while no port is busy; otherwise nothing has been changed
        // in the sniffer's state.
        if (!IsAllPortIdle(adapter)) {
            return STATUS_UNSUCCESSFUL;
        }
        const ULONG channel = ReadLe32(record + 8);
        if (channel > 0xFF) {
            return STATUS_INVALID_PARAMETER;  // no channel number is that large
        }
        // The counters start from zero at each start and are left alone by a stop, so they can
        // still be queried afterwards.
        std::memset(adapter->SnifferFrameCount, 0, sizeof(adapter->SnifferFrameCount));
        // A sniffer already running is taken out of monitor mode first, so a second start acts as
        // a restart with the new channel.
        if (ReadOnce(adapter->SnifferMode) != 0) {
            (void)SnifferOff(adapter);
        }
        PrintSnifferPcapLog(nullptr, 0, nullptr);
        // Band byte 0 gives 1, 1 gives 2 and anything else gives 3; widths 0 to 2 pass unchanged
        // and larger ones become 3. With band byte 1, channel 36 and width 5 the firmware gets 2,
        // 36 and 3.
        const UCHAR band = record[5] == 0 ? 1 : (record[5] == 1 ? 2 : 3);
        const UCHAR width = record[12] <= 2 ? record[12] : 3;
        return QzCmdSetSnifferMode(adapter, 1, band, static_cast<UCHAR>(channel), width);
    }
    case kSnifferStop:
        // Stopping a sniffer that is not running succeeds without a firmware command.
        return ReadOnce(adapter->SnifferMode) != 0 ? SnifferOff(adapter) : STATUS_SUCCESS;
    case kSnifferQuery:
        for (ULONG i = 0; i < 3; ++i) {
            WriteLe32(record + 16 + 4 * i, adapter->SnifferFrameCount[i]);
        }
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
