// Firmware settings sent through the command layer's send call.
#include "Common/fwsettings.h"

#include <cstring>

#include "Common/qzcmd.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd_bss.h"
#include "hal/common/hal_chip.h"
#include "kshim/ndis.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

// Common send path of the settings that do not depend on a port of their own: it looks up port 0,
// sends the payload there with no answer buffer and hands the send call's status back unchanged. A
// null adapter is accepted and ends as a missing port 0.
NTSTATUS FwSettingSendPort0(PMP_ADAPTER adapter, UCHAR cmdId, UCHAR cmdClass, UCHAR extCmdId, UCHAR setQuery,
                            UCHAR option, const void* payload, USHORT length)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command 0x%02X (extended 0x%02X): no port 0", static_cast<unsigned>(cmdId),
                 static_cast<unsigned>(extCmdId));
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = QzCmdSendSetQuery(port, cmdId, cmdClass, extCmdId, setQuery, option, payload, length, nullptr, 0, 0);
    // Compared with STATUS_SUCCESS rather than through NT_SUCCESS, because a wait that timed out
    // returns a success-severity status. Callers that update host state after a send must make the
    // same exact comparison.
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command 0x%02X (extended 0x%02X): 0x%08X", static_cast<unsigned>(cmdId),
                 static_cast<unsigned>(extCmdId), static_cast<unsigned>(status));
    }
    return status;
}

// ---- chip configuration texts -----------------------------------------------------------------------------
NTSTATUS QzCmdSetChipConfig(PMP_ADAPTER adapter, const UCHAR* payload)
{
    if (payload == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The whole fixed-size block is copied and sent whatever length its text has, so the caller's
    // payload must be readable for CHIP_CONFIG_PAYLOAD_SIZE bytes.
    UCHAR copy[CHIP_CONFIG_PAYLOAD_SIZE];
    PlatformMoveMemory(copy, payload, sizeof(copy));
    return FwSettingSendPort0(adapter, CHIP_CONFIG_CMD_ID, FW_CMD_CLASS_NORMAL, 0, 1, CHIP_CONFIG_OPTION, copy,
                              sizeof(copy));
}

NTSTATUS QzCmdSetChipConfigText(PMP_ADAPTER adapter, PCSTR text)
{
    // A null text is given the first refused length, so the one check below turns away both a
    // missing text and one that leaves no room for its terminator.
    const size_t length = text != nullptr ? std::strlen(text) : CHIP_CONFIG_TEXT_MAX;
    if (length >= CHIP_CONFIG_TEXT_MAX) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, CHIP_CONFIG_PAYLOAD_SIZE, TAG_ZV47) != STATUS_SUCCESS || block == nullptr) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    auto* payload = static_cast<PUCHAR>(block);
    PlatformZeroMemory(payload, CHIP_CONFIG_PAYLOAD_SIZE);
    // The length goes in low byte first and does not count the terminator: a text of 14 characters
    // is stored as 0x0E, 0x00.
    payload[CHIP_CONFIG_LENGTH_OFFSET] = static_cast<UCHAR>(length);
    payload[CHIP_CONFIG_LENGTH_OFFSET + 1] = static_cast<UCHAR>(length >> 8);
    // Only the characters are copied. The terminator comes from the zeroed block, so the zeroing
    // has to stay ahead of this copy.
    PlatformMoveMemory(payload + CHIP_CONFIG_TEXT_OFFSET, text, static_cast<ULONG>(length));
    const NTSTATUS status = QzCmdSetChipConfig(adapter, payload);
    // The block can be released at once because QzCmdSetChipConfig sends from a copy of its own,
    // not from this memory.
    PlatformFreeMemory(block, CHIP_CONFIG_PAYLOAD_SIZE);
    return status;
}

NTSTATUS QZCmdUpdateEdccaAntGain(PMP_ADAPTER adapter, UCHAR gain)
{
    UCHAR payload[CHIP_CONFIG_PAYLOAD_SIZE] = {};
    // The text is formatted straight into its place in the payload. The array is zeroed first, so
    // the bytes after the text go out as zeros.
    PSTR text = reinterpret_cast<PSTR>(payload + CHIP_CONFIG_TEXT_OFFSET);
    if (!NT_SUCCESS(RtlStringCbPrintfA(text, CHIP_CONFIG_TEXT_MAX, "EdccaAntGain %d", static_cast<int>(gain)))) {
        return STATUS_UNSUCCESSFUL;
    }
    // The length is measured from the finished text and so follows the digits: "EdccaAntGain 7"
    // gives 14 and "EdccaAntGain 12" gives 15. SendKeyByte derives its length from the key
    // instead.
    const USHORT length = static_cast<USHORT>(std::strlen(text));
    payload[CHIP_CONFIG_LENGTH_OFFSET] = static_cast<UCHAR>(length);
    payload[CHIP_CONFIG_LENGTH_OFFSET + 1] = static_cast<UCHAR>(length >> 8);
    return QzCmdSetChipConfig(adapter, payload);
}

namespace {

// "<key> <value>" with an 8-bit value; the length field is the key's length + 2 whatever the digits.
NTSTATUS SendKeyByte(PMP_ADAPTER adapter, PCSTR key, UCHAR value)
{
    UCHAR payload[CHIP_CONFIG_PAYLOAD_SIZE] = {};
    PSTR text = reinterpret_cast<PSTR>(payload + CHIP_CONFIG_TEXT_OFFSET);
    if (!NT_SUCCESS(RtlStringCbPrintfA(text, CHIP_CONFIG_TEXT_MAX, "%s %d", key, static_cast<int>(value)))) {
        return STATUS_UNSUCCESSFUL;
    }
    // The 2 stands for the space and one digit: "mira 1" gives 4 + 2 = 6.
    const USHORT length = static_cast<USHORT>(std::strlen(key) + 2);
    payload[CHIP_CONFIG_LENGTH_OFFSET] = static_cast<UCHAR>(length);
    payload[CHIP_CONFIG_LENGTH_OFFSET + 1] = static_cast<UCHAR>(length >> 8);
    return QzCmdSetChipConfig(adapter, payload);
}

}  // namespace

NTSTATUS QZCmdUpdateMiracastMode(PMP_ADAPTER adapter, UCHAR mode)
{
    // The mode is recorded before the command is sent, so MiracastMode holds the requested value
    // even when the send fails.
    adapter->StaConnect.MiracastMode = mode;
    return SendKeyByte(adapter, "mira", mode);
}

NTSTATUS QZCmdUpdatePwrSkuEnhance2G5G(PMP_ADAPTER adapter, UCHAR flag)
{
    return SendKeyByte(adapter, "PwrSkuEnhance_2G5G", flag);
}

namespace {

// The two dwell-time texts: "<key> <time>", the length field the text's length.
void SendDwellText(PMP_ADAPTER adapter, PCSTR format, USHORT time)
{
    PVOID block = nullptr;
    // This helper returns nothing, so a failed allocation or send shows up only in the trace.
    if (PlatformAllocateMemory(adapter, &block, CHIP_CONFIG_PAYLOAD_SIZE, TAG_ZV47) != STATUS_SUCCESS ||
        block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "dwell time %u: no payload", static_cast<unsigned>(time));
        return;
    }
    auto* payload = static_cast<PUCHAR>(block);
    PlatformZeroMemory(payload, CHIP_CONFIG_PAYLOAD_SIZE);
    // The longest text fits: "ScnChannelDwellTimeMin " has 23 characters, a USHORT adds at most
    // five digits, and the terminator makes 29 of the 30 bytes. A longer key needs a larger array,
    // or the formatting fails and nothing is sent.
    char text[30] = {};
    // The format comes from the caller and must hold exactly one %d, since the time is the only
    // argument passed for it.
    if (NT_SUCCESS(RtlStringCbPrintfA(text, sizeof(text), format, static_cast<int>(time)))) {
        const USHORT length = static_cast<USHORT>(std::strlen(text));
        payload[CHIP_CONFIG_LENGTH_OFFSET] = static_cast<UCHAR>(length);
        payload[CHIP_CONFIG_LENGTH_OFFSET + 1] = static_cast<UCHAR>(length >> 8);
        PlatformMoveMemory(payload + CHIP_CONFIG_TEXT_OFFSET, text, length);
        const NTSTATUS status = QzCmdSetChipConfig(adapter, payload);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s not sent: 0x%08X", text, static_cast<unsigned>(status));
        }
    }
    // Reached after a failed format or send as well as after success, so the block is released on
    // each path that allocated it.
    PlatformFreeMemory(block, CHIP_CONFIG_PAYLOAD_SIZE);
}

// "<key> <microseconds>" for port 0; the length field is the key's length + `lengthExtra`.
NTSTATUS SendMicroseconds(PMP_ADAPTER adapter, PCSTR key, ULONG microseconds, USHORT lengthExtra)
{
    UCHAR payload[CHIP_CONFIG_PAYLOAD_SIZE] = {};
    PSTR text = reinterpret_cast<PSTR>(payload + CHIP_CONFIG_TEXT_OFFSET);
    if (!NT_SUCCESS(RtlStringCbPrintfA(text, CHIP_CONFIG_TEXT_MAX, "%s %u", key, static_cast<unsigned>(microseconds)))) {
        return STATUS_UNSUCCESSFUL;
    }
    // lengthExtra covers the space and the digits the caller counts on. With 7,
    // "MccStaQuotaTimeInUs 120000" gives 19 + 7 = 26, the length of that text with its six digits.
    // The field does not follow the number of digits actually printed.
    const USHORT length = static_cast<USHORT>(std::strlen(key) + lengthExtra);
    payload[CHIP_CONFIG_LENGTH_OFFSET] = static_cast<UCHAR>(length);
    payload[CHIP_CONFIG_LENGTH_OFFSET + 1] = static_cast<UCHAR>(length >> 8);
    return QzCmdSetChipConfig(adapter, payload);
}

}  // namespace

void QzCmdSetMinDwellTime(PMP_ADAPTER adapter, USHORT time) { SendDwellText(adapter, "ScnChannelDwellTimeMin %d", time); }

void QzCmdSetDFSTime(PMP_ADAPTER adapter, USHORT time) { SendDwellText(adapter, "ScnChannelDFSTime %d", time); }

NTSTATUS QZCmdUpdateStayTime(PMP_ADAPTER adapter, PMP_PORT port, ULONG microseconds)
{
    // The order matters: both pointers are tested before anything is read through them. A zero
    // time, an inactive port, a disabled stay-time setting or active dual-band operation each stop
    // the command before any state changes.
    if (adapter == nullptr || port == nullptr || !port->Active || microseconds == 0 ||
        port->Cfg.P2pMcc.Quota.MccStayTimeEnable != 1 || ReadOnce(adapter->Mlme.Cntl.DbdcActive) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "stay time %u us not sent", static_cast<unsigned>(microseconds));
        return STATUS_UNSUCCESSFUL;
    }
    // The throughput-based choice sends a quota only when it changed.
    if (adapter->RegistryBlock.HotspotMCCTputOptimization != 0 && port->Mlme.Scan.LastStayTime == microseconds) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "stay time %u us already sent", static_cast<unsigned>(microseconds));
        // An unchanged quota returns the same status as a refused one, so a caller cannot take
        // STATUS_UNSUCCESSFUL here as proof that a send failed.
        return STATUS_UNSUCCESSFUL;
    }
    // The quota last sent for the port: the multi-channel decisions' current value of its role.
    port->Mlme.Scan.LastStayTime = microseconds;
    // The station key and slot 2 are the defaults for each port type that is neither WFD_GO nor
    // WFD_CLIENT; those two replace the key and the slot together, which keeps the text sent and
    // the recorded role in step.
    PCSTR key = "MccStaQuotaTimeInUs";
    ULONG role = 2;
    if (port->PortType == WFD_GO) {
        key = "MccP2pGoQuotaTimeInUs";
        role = 0;
    } else if (port->PortType == WFD_CLIENT) {
        key = "MccP2pGcQuotaTimeInUs";
        role = 1;
    }
    // The value is kept in whole milliseconds with the rest cut off: 120000 us is stored as 120
    // and 1500 us as 1. Like LastStayTime it is written before the send, so both hold the value
    // even if the command fails.
    adapter->Mlme.Scan.StayQuotaMs[role] = microseconds / 1000;
    return SendMicroseconds(adapter, key, microseconds, 7);
}

NTSTATUS QZCmdUpdateGoBrakeTime(PMP_ADAPTER adapter, PMP_PORT port, ULONG microseconds)
{
    // The conditions are those of the stay time plus one: the port must be a WFD_GO port. Unlike
    // the stay time, nothing is remembered here, so repeating the same value sends it again.
    if (adapter == nullptr || port == nullptr || !port->Active || microseconds == 0 || port->PortType != WFD_GO ||
        port->Cfg.P2pMcc.Quota.MccStayTimeEnable != 1 || ReadOnce(adapter->Mlme.Cntl.DbdcActive) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "group owner brake time %u us not sent", static_cast<unsigned>(microseconds));
        return STATUS_UNSUCCESSFUL;
    }
    // The key has 20 characters and the extra 5 stands for a space and four digits:
    // "CnmAbsenceMarginInUs 5000" gives 25.
    return SendMicroseconds(adapter, "CnmAbsenceMarginInUs", microseconds, 5);
}

// ---- device, log and recovery controls -----------------------------------------------------------------
NTSTATUS QzCmdSetFWLog(PMP_ADAPTER adapter)
{
    // Having nothing to do counts as success: a missing adapter or a log not directed to the host
    // returns STATUS_SUCCESS without a command. The status therefore does not tell whether one was
    // sent.
    if (adapter == nullptr || adapter->FwToHost != 1) {
        return STATUS_SUCCESS;
    }
    if (HalIsThirdGeneration(adapter->DeviceId) && adapter->RegistryBlock.FWIndexLogCheck) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "firmware log to host: the log ring is read instead");
        return STATUS_SUCCESS;
    }
    const UCHAR payload[4] = {2, 0, 0, 0};
    return FwSettingSendPort0(adapter, FW_CMD_ID_FW_LOG, FW_CMD_CLASS_NORMAL, 0, 0, 0x08, payload, sizeof(payload));
}

NTSTATUS QzCmdSerAction(PMP_ADAPTER adapter, UCHAR action, UCHAR parameter, UCHAR extra)
{
    const UCHAR payload[4] = {action, parameter, extra, 0};
    return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_SER_ACTION, 1, 0x08, payload,
                              sizeof(payload));
}

NTSTATUS QzCmdUpdateDBDCSetting(PMP_ADAPTER adapter, UCHAR enable, UCHAR bandFlag, UCHAR wait)
{
    UCHAR payload[FW_CMD_DBDC_PAYLOAD_SIZE] = {};
    payload[0] = enable;
    // Byte 1 depends on enable alone, while the caller's bandFlag goes to byte 3. Byte 2 stays
    // zero from the initialiser.
    payload[1] = enable != 0 ? 2 : 0;
    payload[3] = bandFlag;
    // A nonzero wait selects option 13 in place of 8; the payload is the same in both cases.
    const NTSTATUS status = FwSettingSendPort0(adapter, FW_CMD_ID_DBDC, FW_CMD_CLASS_NORMAL, 0, 1, wait != 0 ? 13 : 8,
                                               payload, sizeof(payload));
    // The adapter's dual-band state follows the setting the firmware took, on the chips whose
    // dual-band concurrency is programmed (the others keep only the decision; the setting their
    // bring-up sends is not a state). A wait that timed out (a success-severity status) took nothing.
    if (status == STATUS_SUCCESS && adapter != nullptr &&
        HalChipHasFact(adapter->HalInfo.ChipCode, CHIP_FACT_DBDC_PROGRAMMED)) {
        // QZCmdUpdateStayTime and QZCmdUpdateGoBrakeTime read this flag with ReadOnce and send
        // nothing while it is set, so a wrong value here would block or release their commands.
        WriteOnce(adapter->Mlme.Cntl.DbdcActive, enable != 0 ? 1 : 0);
    }
    return status;
}

NTSTATUS QzCmdQueryCurrentRadioStatus(PMP_ADAPTER adapter, ULONG mode)
{
    // A null adapter is mapped to no generation, so it matches none of the branches below and ends
    // at the unsupported return. That is why the third-generation branch can use the adapter
    // without testing it again.
    const UCHAR generation = adapter != nullptr ? HalDeviceGeneration(adapter->DeviceId) : CHIP_GENERATION_NONE;
    if (mode == 0 && generation == CHIP_GENERATION_SECOND) {
        const UCHAR payload[2] = {0, 0};
        return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_RADIO_STATUS, 0, 0x08,
                                  payload, sizeof(payload));
    }
    if (mode == 1 && generation == CHIP_GENERATION_SECOND) {
        // Waits for the answer (extended event 0x9A), which switches the radio.
        const UCHAR payload[2] = {1, 0};
        return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_RADIO_STATUS, 1, 0x05,
                                  payload, sizeof(payload));
    }
    if (mode == 1 && generation == CHIP_GENERATION_THIRD) {
        // This branch calls the unified send directly, without FwSettingSendPort0, and so has to
        // check port 0 itself. The third generation is served for mode 1 only; mode 0 falls
        // through to the unsupported return.
        PMP_PORT port = adapter->PortList[0];
        if (port == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        const UCHAR payload[12] = {};
        return QzCmdSendSetQueryUniCmdAdv(port, UNI_CMD_ID_RADIO_STATUS, 1, 1, 0x05, nullptr, sizeof(payload), payload,
                                          0, 0, 255);
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "radio status query %u not supported on this chip", static_cast<unsigned>(mode));
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS QzCmdQueryCurrentTemperature(PMP_ADAPTER adapter)
{
    const UCHAR payload[4] = {};
    return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_TEMPERATURE, 1, 0x10, payload,
                              sizeof(payload));
}

NTSTATUS QzCmdQueryLinkQuality(PMP_ADAPTER adapter)
{
    return FwSettingSendPort0(adapter, FW_CMD_ID_LINK_QUALITY, FW_CMD_CLASS_NORMAL, 0, 1, 0x08, nullptr, 0);
}

NTSTATUS QzCmdSwDbgCtrl(PMP_ADAPTER adapter, ULONG id, ULONG value)
{
    UCHAR payload[FW_CMD_SW_DBG_PAYLOAD_SIZE] = {};
    // The two numbers lie back to back, id in bytes 0 to 3 and value in bytes 4 to 7, each in the
    // host's byte order.
    RtlCopyMemory(payload, &id, sizeof(id));
    RtlCopyMemory(payload + 4, &value, sizeof(value));
    return FwSettingSendPort0(adapter, FW_CMD_ID_SW_DBG, FW_CMD_CLASS_NORMAL, 0, 1, 0x08, payload, sizeof(payload));
}

NTSTATUS QzCmdSetRadioPowerState(PMP_ADAPTER adapter, UCHAR on)
{
    UCHAR payload[FW_RADIO_POWER_PAYLOAD_SIZE] = {};
    payload[0] = FW_RADIO_POWER_SUBCOMMAND;
    // The caller's flag is reduced to the two firmware values, so any nonzero argument means on.
    payload[1] = on != 0 ? FW_RADIO_POWER_ON : FW_RADIO_POWER_OFF;
    return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_RADIO_POWER, 1, 16, payload,
                              sizeof(payload));
}

NTSTATUS QzCmdSetPowerCtrl(PMP_ADAPTER adapter, PMP_PORT port, UCHAR powerSaveMode)
{
    // The BSS index is checked because it goes straight into the payload's first byte. A port
    // without a usable index is refused before anything is sent or recorded.
    if (adapter == nullptr || port == nullptr || port->BssIndex > FW_POWER_CTRL_MAX_BSS_INDEX) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "power control %u: no port or no BSS index", static_cast<unsigned>(powerSaveMode));
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR payload[FW_POWER_CTRL_PAYLOAD_SIZE] = {port->BssIndex, powerSaveMode, 0, 0};
    const NTSTATUS status = QzCmdSendSetQuery(port, FW_CMD_ID_POWER_SAVE_MODE, FW_CMD_CLASS_NORMAL, 0, 1,
                                              FW_POWER_CTRL_OPTION, payload, sizeof(payload), nullptr, 0, 0);
    // The early return also catches the success-severity status of a timed-out wait. FwStaMode
    // therefore changes only after a plain STATUS_SUCCESS and otherwise keeps the mode recorded
    // before.
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "power control %u of BSS %u: 0x%08X", static_cast<unsigned>(powerSaveMode),
                 static_cast<unsigned>(port->BssIndex), static_cast<unsigned>(status));
        return status;
    }
    // The station's mode is what the power-save code compares with; U-APSD is a setting of its own.
    if (port->OpMode == PORT_OP_MODE_STATION && powerSaveMode != 1) {
        adapter->Ps.FwStaMode = powerSaveMode;
    }
    return status;
}

NTSTATUS QzCmdSetWmMPSTest(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "WMM power-save test: no adapter or port");
        return STATUS_UNSUCCESSFUL;
    }
    // Byte 0 carries the port's U-APSD map and byte 4 its BSS index, which the error trace below
    // reads back from the payload. The command goes out on the caller's port, not on port 0.
    const UCHAR payload[FW_WMM_PS_TEST_PAYLOAD_SIZE] = {UapsdMap(port), 0, 1, 0, PortGetBssIndex(adapter, port)};
    const NTSTATUS status = QzCmdSendSetQuery(port, FW_CMD_ID_WMM_PS_TEST, FW_CMD_CLASS_NORMAL, 0, 1, 8, payload,
                                              sizeof(payload), nullptr, 0, 0);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "WMM power-save test of BSS %u: 0x%08X",
                 static_cast<unsigned>(payload[4]), static_cast<unsigned>(status));
    }
    return status;
}

namespace {

// Somebody to report to: the first active station port linked to its network, or a running access point.
bool PerfReportWanted(PMP_ADAPTER adapter)
{
    bool stationSeen = false;
    for (PMP_PORT port : adapter->PortList) {
        if (port == nullptr || !port->Active) {
            continue;
        }
        if (port->PortType == EXTSTA && !stationSeen) {
            // The mark is set before the link is looked at, so the first active station port
            // decides for all station ports. If it is not linked, a second linked station does not
            // count, and only a started access point can still make the report wanted.
            stationSeen = true;
            if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0) {
                return true;
            }
        }
        if (port->PortType == EXTAP && port->Mlme.ApStarted != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

NTSTATUS QzCmdSetPerfReport(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, FW_PERF_REPORT_PAYLOAD_SIZE, TAG_ZV47) != STATUS_SUCCESS ||
        block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* payload = static_cast<PUCHAR>(block);
    PlatformZeroMemory(payload, FW_PERF_REPORT_PAYLOAD_SIZE);
    // The frame pass keeps the rates, signals and kind counts meanwhile: they are read whole.
    const RX_PERF_INDICATOR& kept = adapter->RxPerfIndicator;
    // The counters are copied once into this local record. The test for traffic and the record
    // sent then use the same numbers, even if the live counters move on in between.
    RX_PERF_INDICATOR perf = {};
    for (ULONG i = 0; i < PERF_INDICATOR_BSS; ++i) {
        perf.TxBytes[i] = kept.TxBytes[i];
        perf.RxBytes[i] = kept.RxBytes[i];
        perf.HighRate[i] = ReadOnce(kept.HighRate[i]);
        for (ULONG k = 0; k < 2; ++k) {
            perf.Rows[i].Rcpi[k] = ReadOnce(kept.Rows[i].Rcpi[k]);
            perf.Rows[i].KindCount[k] = ReadOnce(kept.Rows[i].KindCount[k]);
        }
    }
    ULONG64 bytes = 0;
    for (ULONG i = 0; i < PERF_INDICATOR_BSS; ++i) {
        // The first count is widened before the addition. In 32 bits, two counts of 0x80000000
        // would add up to 0 and the traffic would look like none.
        bytes += static_cast<ULONG64>(perf.TxBytes[i]) + perf.RxBytes[i];
    }
    // This value stands when there is no traffic or nobody to report to, so a skipped report
    // returns STATUS_UNSUCCESSFUL although no send was tried.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (bytes != 0 && PerfReportWanted(adapter)) {
        // Bytes 2 and 3 hold the size of the whole payload, low byte first, and not just that of
        // the record. The period follows in bytes 4 to 7.
        payload[2] = static_cast<UCHAR>(FW_PERF_REPORT_PAYLOAD_SIZE & 0xFF);
        payload[3] = static_cast<UCHAR>(FW_PERF_REPORT_PAYLOAD_SIZE >> 8);
        const ULONG period = FW_PERF_REPORT_PERIOD_MS;
        PlatformMoveMemory(payload + 4, &period, sizeof(period));
        // The snapshot is copied whole, so FW_PERF_REPORT_PAYLOAD_SIZE has to cover the record
        // offset plus sizeof(RX_PERF_INDICATOR). Growing that structure means checking the payload
        // size too.
        PlatformMoveMemory(payload + FW_PERF_REPORT_RECORD_OFFSET, &perf, sizeof(perf));
        status = FwSettingSendPort0(adapter, FW_CMD_ID_PERF_REPORT, FW_CMD_CLASS_NORMAL, 0, 1, 16, payload,
                                    FW_PERF_REPORT_PAYLOAD_SIZE);
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "performance report: nothing to report");
    }
    PlatformFreeMemory(block, FW_PERF_REPORT_PAYLOAD_SIZE);
    return status;
}

NTSTATUS QzCmdBtCtrl(PMP_ADAPTER adapter, ULONG value)
{
    // Only 0 and 1 are accepted. The core-dump code passes 0 when it takes a dump of the Bluetooth
    // side.
    if (value > 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "Bluetooth control %u refused", static_cast<unsigned>(value));
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[FW_BT_CTRL_PAYLOAD_SIZE] = {};
    payload[0] = static_cast<UCHAR>(value);
    return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_BT_CTRL, 0, 8, payload,
                              sizeof(payload));
}

NTSTATUS QZCmdSetSuspendMode(PMP_ADAPTER adapter, PMP_PORT port, UCHAR enable)
{
    if (adapter == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "suspend mode %u: no adapter or port", static_cast<unsigned>(enable));
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[FW_SUSPEND_MODE_PAYLOAD_SIZE] = {};
    // The port supplies only its BSS index. The command itself travels through port 0, so that
    // port must exist even when another one is being suspended.
    payload[0] = PortGetBssIndex(adapter, port);
    payload[1] = enable;
    return FwSettingSendPort0(adapter, FW_CMD_ID_SUSPEND_MODE, FW_CMD_CLASS_NORMAL, 0, 1, 8, payload, sizeof(payload));
}

NTSTATUS QzCmdSetCurrentPacketFilter(PMP_ADAPTER adapter, PMP_PORT port, ULONG filter)
{
    if (adapter == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "packet filter 0x%X: no adapter or port", static_cast<unsigned>(filter));
        return STATUS_UNSUCCESSFUL;
    }
    // The filter is stored as the caller asked for it, without the bits forced on below, because
    // the host's own filtering needs the real request. It is stored whatever the outcome of the
    // send.
    port->CurrentPacketFilter = filter;
    // The firmware always passes broadcast and multicast frames up; the host filters them.
    ULONG sent = filter;
    if ((sent & NDIS_PACKET_TYPE_BROADCAST) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "packet filter 0x%X: broadcast forced on", static_cast<unsigned>(filter));
        // For a filter of directed frames only, 0x1, the two steps add 0x8 and 0x2: the firmware
        // is sent 0xB while CurrentPacketFilter stays 0x1.
        sent |= NDIS_PACKET_TYPE_BROADCAST;
    }
    if ((sent & NDIS_PACKET_TYPE_MULTICAST) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "packet filter 0x%X: multicast forced on", static_cast<unsigned>(filter));
        sent |= NDIS_PACKET_TYPE_MULTICAST;
    }
    UCHAR payload[FW_PACKET_FILTER_PAYLOAD_SIZE] = {};
    std::memcpy(payload, &sent, sizeof(sent));
    return QzCmdSendSetQuery(port, FW_CMD_ID_PACKET_FILTER, FW_CMD_CLASS_NORMAL, 0, 1, FW_PACKET_FILTER_OPTION, payload,
                             sizeof(payload), nullptr, 0, 0);
}

NTSTATUS QzCmdSetMulticastList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* addresses, ULONG length)
{
    if (adapter == nullptr || port == nullptr || port->BssIndex >= FW_MULTICAST_MAX_BSS_INDEX) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "multicast list: no port or no BSS index");
        return STATUS_UNSUCCESSFUL;
    }
    // The limit keeps the copy below inside the payload's list area. An empty list may come with a
    // null pointer and is still sent, with a count of 0.
    if (length > FW_MULTICAST_ADDRESSES_MAX * MAC_ADDR_LEN || (length != 0 && addresses == nullptr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "multicast list of %u bytes does not fit the command",
                 static_cast<unsigned>(length));
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR payload[FW_MULTICAST_PAYLOAD_SIZE] = {};
    // The division drops an incomplete address at the end: 13 bytes give a count of 2 and copy 12
    // bytes.
    const ULONG count = length / MAC_ADDR_LEN;
    std::memcpy(payload, &count, sizeof(count));
    payload[FW_MULTICAST_BSS_OFFSET] = port->BssIndex;
    if (count != 0) {
        std::memcpy(payload + FW_MULTICAST_LIST_OFFSET, addresses, count * MAC_ADDR_LEN);
    }
    payload[FW_MULTICAST_END_OFFSET] = 0xFF;
    return QzCmdSendSetQuery(port, FW_CMD_ID_MULTICAST_LIST, FW_CMD_CLASS_NORMAL, 0, 1, FW_MULTICAST_OPTION, payload,
                             sizeof(payload), nullptr, 0, 0);
}

// ---- link parameters ---------------------------------------------------------------------------------------
VOID KOVAFilterSupportedRates(PMP_ADAPTER adapter, PUCHAR rates, PUCHAR count)
{
    // In units of 500 kb/s. The order matters: the four CCK rates (1, 2, 5.5 and 11 Mb/s) come
    // first, so limiting the search to 4 entries leaves out the OFDM rates.
    static const UCHAR kOwnRates[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    if (adapter == nullptr || rates == nullptr || count == nullptr) {
        return;
    }
    PMP_PORT port0 = adapter->PortList[0];
    const ADAPTER_WORKING_CFG& cfg = adapter->WorkingCfg;
    ULONG known = 12;
    if (port0 != nullptr && (port0->WirelessMode == PHY_11B ||
                             (cfg.NetworkType == 2 && cfg.AdhocOfdm == 0 && port0->Channel.PrimaryChannel <= 14))) {
        // Reached when port 0 is in 802.11b mode, or for network type 2 without OFDM on channels
        // up to 14. Without a port 0 all twelve rates stay known.
        known = 4;
    }
    UCHAR kept = 0;
    for (ULONG i = 0; i < *count; ++i) {
        // Bit 7 marks a basic rate and is masked for the comparison only. 0x8C is compared as 12,
        // which is 6 Mb/s, and is kept as 0x8C.
        const UCHAR value = static_cast<UCHAR>(rates[i] & 0x7F);
        for (ULONG k = 0; k < known; ++k) {
            if (kOwnRates[k] == value) {
                // The list is packed in place and keeps its order. kept never passes i, so no
                // unread entry is overwritten. With four known rates, {0x82, 0x0C, 0x96} becomes
                // {0x82, 0x96} with a count of 2; if nothing matches, the count becomes 0.
                rates[kept++] = rates[i];
                break;
            }
        }
    }
    *count = kept;
}

// ---- wake-on-WLAN and PCI Express power ----------------------------------------------------------------------
NTSTATUS QzCmdWoWCfg(PMP_ADAPTER adapter, const UCHAR* block)
{
    if (block == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The caller's block is sent directly, without a copy or any look at its content, so it must
    // be readable for FW_WOW_CFG_PAYLOAD_SIZE bytes.
    return FwSettingSendPort0(adapter, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, FW_EXT_CMD_WOW_CFG, 1, FW_WOW_CFG_OPTION,
                              block, FW_WOW_CFG_PAYLOAD_SIZE);
}

NTSTATUS QzCmdWoWGPIOCfg(PMP_ADAPTER adapter, UCHAR enable)
{
    UCHAR payload[FW_WOW_GPIO_PAYLOAD_SIZE] = {};
    // Only an enable of exactly 1 selects 3; any other value, nonzero ones included, selects 4.
    // The rest of the payload is the same in both cases.
    payload[0] = enable == 1 ? 3 : 4;
    payload[1] = 1;
    payload[2] = 67;
    payload[5] = 1;
    payload[8] = 0x03;
    payload[9] = 0xFF;
    payload[10] = 3;
    return FwSettingSendPort0(adapter, FW_CMD_ID_WOW_GPIO, FW_CMD_CLASS_NORMAL, 0, 1, FW_WOW_GPIO_OPTION, payload,
                              sizeof(payload));
}

NTSTATUS QzCmdQueryPcieLinkStateCounter(PMP_PORT port, ULONG value)
{
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[4];
    std::memcpy(payload, &value, sizeof(payload));
    // Sent on the port the caller gives, while QzCmdSetPciePmCtrl takes the adapter and goes
    // through port 0.
    return QzCmdSendSetQuery(port, FW_CMD_ID_PCIE_LINK_COUNTER, FW_CMD_CLASS_NORMAL, 0, 1, FW_PCIE_OPTION, payload,
                             sizeof(payload), nullptr, 0, 0);
}

NTSTATUS QzCmdSetPciePmCtrl(PMP_ADAPTER adapter, ULONG value)
{
    UCHAR payload[4];
    std::memcpy(payload, &value, sizeof(payload));
    return FwSettingSendPort0(adapter, FW_CMD_ID_PCIE_PM_CTRL, FW_CMD_CLASS_NORMAL, 0, 1, FW_PCIE_OPTION, payload,
                              sizeof(payload));
}

// ---- in-chip logging ---------------------------------------------------------------------------------------------
NTSTATUS QzCmdSetIcs(PMP_ADAPTER adapter, const UCHAR* payload)
{
    if (adapter == nullptr || payload == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    if (generation != CHIP_GENERATION_SECOND && generation != CHIP_GENERATION_THIRD) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "ICS logging: not on this chip");
        return STATUS_UNSUCCESSFUL;
    }
    // The mode byte 3 asks the second generation for its own variant of the record.
    const UCHAR extended = generation == CHIP_GENERATION_SECOND && payload[4] == 3 ? FW_EXT_CMD_ICS_MODE3 : 0;
    // The extended id is 0 for the third generation and for any other mode byte. The record is
    // copied at its full fixed size, so the caller must supply FW_ICS_PAYLOAD_SIZE bytes even when
    // only the first few are set.
    UCHAR copy[FW_ICS_PAYLOAD_SIZE];
    PlatformMoveMemory(copy, payload, sizeof(copy));
    return FwSettingSendPort0(adapter, FW_CMD_ID_ICS, FW_CMD_CLASS_NORMAL, extended, 1, FW_ICS_OPTION, copy,
                              sizeof(copy));
}

// ---- monitor mode ----------------------------------------------------------------------------------------------
namespace {

// The centre channel of an 80 MHz (width 2) or 160 MHz (width 3) channel; 0 when the channel is in no
// group of its band.
UCHAR SnifferCentre(UCHAR band, UCHAR channel, UCHAR width)
{
    struct Group {
        UCHAR first;
        UCHAR last;
        UCHAR centre;
    };
    // Each row gives the first and last primary channel of a group, both included, and the group's
    // centre. Channel 44 gives 42 at 80 MHz and 50 at 160 MHz; channel 149 has an 80 MHz group but
    // no 160 MHz one, so it gives 0 there.
    static const Group k5g80[] = {{36, 48, 42}, {52, 64, 58}, {100, 112, 106}, {116, 128, 122}, {132, 144, 138}, {149, 161, 155}};
    static const Group k5g160[] = {{36, 64, 50}, {100, 128, 114}};
    if (band == 2) {
        const Group* groups = width == 2 ? k5g80 : k5g160;
        const size_t count = width == 2 ? sizeof(k5g80) / sizeof(k5g80[0]) : sizeof(k5g160) / sizeof(k5g160[0]);
        for (size_t i = 0; i < count; ++i) {
            if (channel >= groups[i].first && channel <= groups[i].last) {
                return groups[i].centre;
            }
        }
        return 0;
    }
    // The lower bound keeps channel - 1 from wrapping below zero.
    if (band == 3 && channel >= 1) {
        const ULONG span = width == 2 ? 16 : 32;
        const ULONG groups = width == 2 ? 14 : 7;
        const ULONG k = (channel - 1u) / span;
        const ULONG offset = (channel - 1u) % span;
        // Channel numbers step by 4 per 20 MHz, so a group spans 16 or 32 numbers and its last
        // channel sits at offset span - 4. Numbers past that offset, or past the last group, get
        // no centre.
        if (k < groups && offset <= span - 4) {
            // Channel 37 at 80 MHz: k = 36 / 16 = 2 and the offset is 4, so the centre is 32 + 8 -
            // 1 = 39. At 160 MHz k is 1 and the centre is 32 + 16 - 1 = 47.
            return static_cast<UCHAR>(span * k + span / 2 - 1);
        }
    }
    return 0;
}

}  // namespace

NTSTATUS QzCmdSetSnifferMode(PMP_ADAPTER adapter, UCHAR enable, UCHAR band, UCHAR channel, UCHAR width)
{
    // The arguments are checked for a disable too, including the centre lookup for the wide
    // widths. A caller switching the mode off must still pass a valid band, channel and width.
    if (band < 1 || band > 3 || width > 3) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR centre = 0;
    if (width >= 2) {
        centre = SnifferCentre(band, channel, width);
        if (centre == 0) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "monitor mode: channel %u of band %u has no %s MHz group",
                     static_cast<unsigned>(channel), static_cast<unsigned>(band), width == 2 ? "80" : "160");
            return STATUS_INVALID_PARAMETER;
        }
    }
    UCHAR payload[FW_SNIFFER_PAYLOAD_SIZE] = {};
    payload[0] = enable;
    // When disabling, bytes 1 to 5 stay zero whatever the caller passed.
    if (enable != 0) {
        payload[1] = band;
        payload[2] = channel;
        // The width is split over two bytes: width 1 sets byte 3, widths 2 and 3 put 1 and 2 in
        // byte 4, and width 0 leaves both at zero.
        payload[3] = width == 1 ? 1 : 0;
        payload[4] = width == 2 ? 1 : width == 3 ? 2 : 0;
        payload[5] = centre;
    }
    payload[10] = 1;
    NTSTATUS status = FwSettingSendPort0(adapter, FW_CMD_ID_SNIFFER_MODE, FW_CMD_CLASS_NORMAL, 0, 1, 8, payload,
                                         sizeof(payload));
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (enable == 0) {
        // The delay comes after the firmware took the disable and before SnifferMode is cleared,
        // so the host still counts as monitoring while it lasts.
        NdisCommonGenericDelay(500 * 1000);
    }
    // Reached only after a plain STATUS_SUCCESS; a failed or timed-out command leaves the previous
    // mode in place.
    adapter->SnifferMode = enable;
    return STATUS_SUCCESS;
}

// ================================================================================================
// statistics queries
// ================================================================================================
namespace {

constexpr UCHAR kCmdStaInfo = 0x85;
constexpr UCHAR kCmdHwWlanInfo = 0xCD;
constexpr UCHAR kCmdMibInfo = 0xCE;
constexpr UCHAR kFlagsWaitWlanInfo = 5;
constexpr ULONG kHwWlanInfoClearedByte = 140;

// The port's own station entry: its record index goes into every statistics query.
PMAC_TABLE_ENTRY OwnEntry(PMP_ADAPTER adapter, PMP_PORT port, const char* who)
{
    // Both pointers are tested before the lookup because the port's role has to be read to find
    // the entry. A null result is traced under the caller's name, and the query is then given up.
    PMAC_TABLE_ENTRY own = adapter != nullptr && port != nullptr ? MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port))
                                                                : nullptr;
    if (own == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: no adapter, port or own station entry", who);
    }
    return own;
}

}  // namespace

NTSTATUS QzCmdGetStaInfo(PMP_ADAPTER adapter, PMP_PORT port, UCHAR first, UCHAR second, UCHAR kind)
{
    UNREFERENCED_PARAMETER(first);
    UNREFERENCED_PARAMETER(second);
    PMAC_TABLE_ENTRY own = OwnEntry(adapter, port, __func__);
    if (own == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[STA_INFO_QUERY_SIZE] = {};
    // The query names the station twice: by record index in byte 0 and by MAC address in bytes 4
    // to 9.
    payload[0] = own->StaRecIdx;
    std::memcpy(payload + 4, own->Addr, MAC_ADDR_LEN);
    payload[10] = kind;
    // The answer's handler clears the counters it keeps when the query asked for it.
    adapter->Stats.StaInfoResetRequested = kind;
    // The reset request is stored before this call because the send waits for the answer, whose
    // handler may run before the call returns.
    return QzCmdSendSetQuery(port, kCmdStaInfo, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_FLAGS_WAIT_ANSWER_13, payload, sizeof(payload),
                             nullptr, 0, 0);
}

NTSTATUS QzCmdGetMIBInfo(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The entry serves only as a precondition here: its index is not used, and the query goes out
    // as all zeros.
    if (OwnEntry(adapter, port, __func__) == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR payload[MIB_INFO_QUERY_SIZE] = {};
    return QzCmdSendSetQuery(port, kCmdMibInfo, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_FLAGS_WAIT_ANSWER_13, payload, sizeof(payload),
                             nullptr, 0, 0);
}

NTSTATUS QzCmdGetHwWlanInfo(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer)
{
    PMAC_TABLE_ENTRY own = OwnEntry(adapter, port, __func__);
    if (own == nullptr || buffer == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The index is widened to 32 bits so that the copy fills the buffer's first four bytes and
    // leaves nothing stale beside a one-byte index.
    const ULONG index = own->StaRecIdx;
    std::memcpy(buffer, &index, sizeof(index));
    // Besides the first four bytes this is the only one set here. The rest of the caller's buffer
    // is sent as it stands, so the caller must provide all HW_WLAN_INFO_QUERY_SIZE bytes and
    // prepare them.
    buffer[kHwWlanInfoClearedByte] = 0;
    return QzCmdSendSetQuery(port, kCmdHwWlanInfo, FW_CMD_CLASS_NORMAL, 0, 1, kFlagsWaitWlanInfo, buffer,
                             HW_WLAN_INFO_QUERY_SIZE, nullptr, 0, 0);
}
