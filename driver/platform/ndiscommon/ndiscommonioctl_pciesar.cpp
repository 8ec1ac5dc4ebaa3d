// Private requests that switch PCI Express power management and power save, and read the platform's
// SAR methods.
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
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/ndiscommonioctl_record.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {


// PCI Express power-state events seen in the power-management register, one counter per bit (6, 5, 12
// and 13), for the life of the driver.
constexpr ULONG kPciePmRegister = 0x7C030150u;
// Bits 0 to 13, which include the four counted ones. They are set in every value written back to
// the register.
constexpr ULONG kPciePmAckBits = 0x3FFFu;
// Indexed by the request's argument less one: argument 1 looks at bit 6 and argument 4 at bit 13.
constexpr UCHAR kPciePmBits[4] = {6, 5, 12, 13};
// One set for the whole driver, not one for each adapter. No request resets it.
ULONG g_PciePmCounters[4];

// The SAR readout record.
constexpr ULONG kSarRecordSize = 368;
// Byte offsets in the record; the selector is read from offset 0.
constexpr ULONG kSarRevision = 4;
constexpr ULONG kSarLength = 8;
constexpr ULONG kSarData = 12;
// The data area runs from 12 to 340, where the count byte begins.
constexpr ULONG kSarDataRoom = 328;
constexpr ULONG kSarCount = 340;

// One row for each selector answered by an ACPI method: which method to run, and how its length
// and count are reported.
struct SarMethodRow {
    ULONG Selector;
    const char* Name;
    UCHAR Length;       // bytes of the answer (0: by the regulatory method's presence)
    UCHAR Count;        // 1 SAR table count, 2 geographic table count, 3 the fallback SAR table's
    // When set, a failed method reports length 0; otherwise the length keeps the 328 written at
    // the start.
    UCHAR ZeroOnFailure;
};
// Selectors 4 and 7 have no row because FuncBiosSar answers them before it searches the table.
constexpr SarMethodRow kSarMethods[] = {
    {0, "QZDS", 0, 1, 0},   {1, "QZGS", 0, 2, 0},  {2, "QZCC", 7, 0, 0},  {3, "QZPL", 0, 0, 0},
    {5, "QZSS", 94, 3, 0},  {6, "QZCL", 19, 0, 0}, {8, "QZFG", 88, 0, 0}, {9, "QZSP", 12, 0, 1},
};

// 4 gives 3, and 0 stays 0 where a plain subtraction would wrap to 255.
UCHAR CountLessOne(UCHAR count) { return count != 0 ? static_cast<UCHAR>(count - 1) : 0; }

}  // namespace

// Operation 0 samples the register and sets the control, 1 sets it with the top bit, 2 traces the
// counters, and any other value sends 0. Results of the register and firmware calls are dropped,
// so a record of the right size succeeds.
NTSTATUS FuncPciePmControl(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                           PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_ANSWER_TOO_SMALL, 8, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const ULONG operation = ReadLe32(record);
    const ULONG argument = ReadLe32(record + 4);
    switch (operation) {
    case 0: {
        // Starts at zero so that a read that stores nothing counts no event.
        ULONG value = 0;
        (void)HifIoRead32(adapter, kPciePmRegister, &value);
        // The range check guards the two arrays only; other arguments still reach the firmware.
        // With value 0x1000 and argument 3, bit 12 is set and the third counter grows by one.
        if (argument >= 1 && argument <= 4) {
            g_PciePmCounters[argument - 1] += (value >> kPciePmBits[argument - 1]) & 1;
        }
        (void)HifIoWrite32(adapter, kPciePmRegister, value | kPciePmAckBits);
        (void)QzCmdSetPciePmCtrl(adapter, argument);
        break;
    }
    // The top bit tells this form apart from operation 0: argument 5 is sent as 0x80000005.
    case 1:
        (void)QzCmdSetPciePmCtrl(adapter, argument | 0x80000000u);
        break;
    case 2:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "PCIe power events: %u %u %u %u",
                 static_cast<unsigned>(g_PciePmCounters[0]), static_cast<unsigned>(g_PciePmCounters[1]),
                 static_cast<unsigned>(g_PciePmCounters[2]), static_cast<unsigned>(g_PciePmCounters[3]));
        break;
    default:
        (void)QzCmdSetPciePmCtrl(adapter, 0);
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetPwrSave(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    // Nothing to do without a first port, with U-APSD disabled, or when the byte equals the one
    // stored last.
    if (port0 == nullptr || port0->UapsdEnable == 0 || record[0] == port0->UapsdPowerSave) {
        return STATUS_SUCCESS;
    }
    // 1 is sent as it is; any other value returns to the configured power-save mode.
    const UCHAR mode = record[0] == 1 ? 1 : static_cast<UCHAR>(adapter->WorkingCfg.PSMode);
    const NTSTATUS sent = QzCmdSetPowerCtrl(adapter, port0, mode);
    if (sent != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "power-save mode %u: 0x%08X", static_cast<unsigned>(mode),
                 static_cast<unsigned>(sent));
    }
    // Keeps the byte of the request and not the mode derived from it, because the test above
    // compares it with the next request's byte.
    port0->UapsdPowerSave = record[0];
    return STATUS_SUCCESS;
}

// Fills the record for one selector. It does no size check of its own, so the caller must pass the
// full 368 bytes.
NTSTATUS FuncBiosSar(PMP_ADAPTER adapter, PUCHAR record)
{
    const ULONG selector = ReadLe32(record);
    // Written in advance, so paths that leave early still show the room of the data area; a method
    // that succeeds replaces it with its own length.
    WriteLe32(record + kSarLength, kSarDataRoom);
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // Reports the sensor's state in the fields behind the count byte, from 344 on, and leaves the
    // data area alone. If the sensor was not opened, the status stored then is the answer.
    if (selector == 4) {
        const SAR_SENSOR_STATE& sensor = adapter->SarSensor;
        if (sensor.OpenStatus != STATUS_SUCCESS) {
            return sensor.OpenStatus;
        }
        WriteLe32(record + 348, sensor.Opened);
        WriteLe32(record + 344, sensor.Method1Answer);
        WriteLe32(record + 352, sar.ActiveSarTable);
        WriteLe32(record + 356, static_cast<ULONG>(sensor.NotificationStatus));
        std::memcpy(record + 360, &sensor.LastChange, sizeof(sensor.LastChange));
        return STATUS_SUCCESS;
    }
    // Opens the sensor object and returns only the status; no data is filled in.
    if (selector == 7) {
        return SarOpenSensorObject(adapter);
    }
    for (const SarMethodRow& row : kSarMethods) {
        if (row.Selector != selector) {
            continue;
        }
        // The room passed along keeps the answer in front of the count byte at 340.
        const NTSTATUS status = SarACPIGetPowerTable(adapter, row.Name, kSarDataRoom, record + kSarData);
        if (!NT_SUCCESS(status)) {
            if (row.ZeroOnFailure) {
                WriteLe32(record + kSarLength, 0);
            }
            return status;
        }
        ULONG length = row.Length;
        // With the regulatory method present, QZDS and QZGS have another size and are marked as
        // revision 1. The revision is written for these two only.
        const bool revised = sar.RegulatoryMethodPresent != 0;
        if (selector == 0 || selector == 1) {
            WriteLe32(record + kSarRevision, revised ? 1 : 0);
            length = selector == 0 ? (revised ? SAR_QZDS_CL_SIZE : SAR_QZDS_SIZE) : (revised ? SAR_QZGS_CL_SIZE : SAR_QZGS_SIZE);
        } else if (selector == 3) {
            length = SAR_QZPL_SIZE;
        }
        WriteLe32(record + kSarLength, length);
        // The count byte is one less than the stored number of rows, so 4 rows are reported as 3.
        // Rows with Count 0 leave the byte as it is.
        if (row.Count == 1) {
            record[kSarCount] = CountLessOne(sar.QzdsRows);
        } else if (row.Count == 2) {
            record[kSarCount] = CountLessOne(sar.QzgsRows);
        } else if (row.Count == 3) {
            record[kSarCount] = CountLessOne(sar.QzssRows);
        }
        return STATUS_SUCCESS;
    }
    // Reached when no row matches, for example with selector 10.
    return STATUS_INVALID_PARAMETER;
}

// The exact size matters: FuncBiosSar writes at fixed offsets up to the field at 360, the last of
// the 368 bytes.
NTSTATUS FuncGetSarAcpiTable(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                             PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, kSarRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return FuncBiosSar(adapter, record);
}
