// SAR and the platform's regulatory data: the lookups in the tables the platform's ACPI methods
// gave, the WMI SAR sensor and time-averaged SAR.
#include "hal/common/sar.h"

#include <cstring>

#include "Common/fwsettings.h"
#include "Common/logevent.h"
#include "Common/rlm_domain.h"
#include "Common/time_units.h"
#include "hal/common/hal_chip.h"
#include "kshim/pci_acpi.h"
#include "kshim/wmi.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Where a SAR table row or a geographic row lies: its header and row length, and how many rows the
// platform gave.
struct RowForm {
    // Points into the adapter's SAR record and owns nothing, so a form is valid only as long as
    // that record.
    const UCHAR* bytes;
    // Number of elements before row 1; one element takes one byte.
    ULONG header;
    ULONG length;
    // Row count computed from what the method returned, not from the size of the array; Row checks
    // against it.
    ULONG rows;
};

// A row the platform did not give falls back to row 1: SAR is a safety limit, never "no limit".
const UCHAR* Row(const RowForm& form, ULONG row)
{
    // Rows count from 1. Row 0, which SarCloseSensorObject leaves as the active table, and a row
    // past the platform's last one both end up here.
    if (row < 1 || row > form.rows) {
        row = 1;
    }
    // Row 3 of a table with a 7-element header and 12-element rows starts at 7 + 2 * 12 = 31.
    return form.bytes + form.header + (row - 1) * form.length;
}

// Picks the main SAR table and its layout. The dynamic table wins whenever its mode is not 0; the
// static one serves otherwise. Callers check first that one of the two modes is set.
RowForm SarRows(const SAR_BIOS_TABLES& sar)
{
    if (sar.QzdsMode != 0) {
        return sar.RegulatoryMethodPresent ? RowForm{sar.QzdsCl, 7, 12, sar.QzdsRows} : RowForm{sar.Qzds, 6, 6, sar.QzdsRows};
    }
    return RowForm{sar.Qzss, 6, 11, sar.QzssRows};
}

// The geographic rows follow the same switch as the dynamic ones: 7 elements with the regulatory
// method, 5 without it, so the shorter rows end before the 6 GHz pair at elements 5 and 6.
RowForm GeoRows(const SAR_BIOS_TABLES& sar)
{
    return sar.RegulatoryMethodPresent ? RowForm{sar.QzgsCl, 7, 7, sar.QzgsRows} : RowForm{sar.Qzgs, 6, 5, sar.QzgsRows};
}

// The value with the geographic offset (maximum and offset elements of the current country's row),
// then the dynamic-mode-2 reduction of the main tables.
UCHAR Finish(PMP_ADAPTER adapter, UCHAR value, ULONG maxElement, ULONG offsetElement, UCHAR chain)
{
    SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (sar.GeoValid) {
        // The row is mapped again on every lookup, so a change of country takes effect without
        // reading the tables again.
        SarVersionCountryMapping(adapter);
        const UCHAR* geo = Row(GeoRows(sar), sar.GeoRow);
        // The sum is kept in 16 bits because two byte values can exceed 255: 200 + 100 gives 300,
        // which the maximum then cuts down, where a byte would wrap to 44.
        const USHORT sum = static_cast<USHORT>(value + geo[offsetElement]);
        value = static_cast<UCHAR>(sum < geo[maxElement] ? sum : geo[maxElement]);
    }
    // The reduction comes after the geographic maximum and stops at 0: 20 becomes 14, and 5
    // becomes 0 instead of wrapping to 255.
    if (sar.QzdsMode == 2 && chain == 2) {
        value = static_cast<UCHAR>(value < 6 ? 0 : value - 6);
    }
    return value;
}

// Two-letter codes with exactly one separator between them; Listed steps three characters at a
// time, so any other spacing would break the match.
constexpr char kEu[] = "AD AT BE BG CH CY CZ DE DK EE ES FI FR GB GR HR HU IE IS IT LI LT LU LV MC MT NL NO PL PT RO SE SI SK";

// The key holds the first letter in its high byte, so "US" is 0x5553.
bool Listed(const char* list, USHORT key)
{
    for (ULONG i = 0; list[i] != '\0' && list[i + 1] != '\0'; i += 3) {
        if (((static_cast<UCHAR>(list[i]) << 8) | static_cast<UCHAR>(list[i + 1])) == key) {
            return true;
        }
        // Stops at the terminator after the last code. Without this, the step of three would jump
        // over it: in "US CA TW" the terminator is at index 8 and the next step would read index
        // 9.
        if (list[i + 2] == '\0') {
            break;
        }
    }
    return false;
}

}  // namespace

// ================================================================================================
// lookups
// ================================================================================================
void SarVersionCountryMapping(PMP_ADAPTER adapter)
{
    SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // Element 4 of the geographic table is its version. Which of the two arrays holds it depends
    // on the regulatory method, so that flag must be settled before this runs.
    const UCHAR version = sar.RegulatoryMethodPresent ? sar.QzgsCl[4] : sar.Qzgs[4];
    const USHORT key = DomainCurrentKey(adapter);
    const bool eu = Listed(kEu, key);
    UCHAR row = 1;
    switch (version) {
    case 1:
        // Version 1 has three groups: US gives row 1, DE or JP row 2, and a country in neither
        // list row 3.
        row = Listed("US CA TW", key) ? 1 : eu || Listed("AU NZ JP KR", key) ? 2 : 3;
        break;
    case 2:
        // Version 2 takes KR and JP out of the second group and gives them rows 3 and 4; the rest
        // moves to row 5.
        row = Listed("US CA TW", key) ? 1 : eu || Listed("AU NZ", key) ? 2 : Listed("KR", key) ? 3 : Listed("JP", key) ? 4 : 5;
        break;
    case 3:
        // Version 3 puts JP and KR back into row 2 and gives AU a row of its own.
        row = Listed("US CA TW", key) ? 1 : eu || Listed("JP KR NZ", key) ? 2 : Listed("AU", key) ? 3 : 4;
        break;
    case 4:
        // Version 4 is the only one that takes TW out of row 1; it gets row 5, and the rest moves
        // to row 6.
        row = Listed("US CA", key)        ? 1
              : eu || Listed("AU NZ", key) ? 2
              : Listed("KR", key)          ? 3
              : Listed("JP", key)          ? 4
              : Listed("TW", key)          ? 5
                                           : 6;
        break;
    default:
        row = 1;
        break;
    }
    // The row is not compared with the number of rows given. Row does that at lookup, so row 6 of
    // a table with three rows reads row 1.
    sar.GeoRow = row;
}

// Finds the limit for a 2.4 or 5 GHz channel: the channel selects an element of the active SAR
// row, and Finish applies the geographic row and the chain. On FALSE the output is left unchanged.
BOOLEAN SarGetSarTablePowerLimit(PMP_ADAPTER adapter, UCHAR channel, UCHAR chain, PUCHAR limit)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (limit == nullptr || (sar.QzdsMode == 0 && sar.QzssMode == 0)) {
        return FALSE;
    }
    // The first index is for the SAR row, the second for the geographic row, where the offset
    // directly follows its maximum: elements 1 and 2 for 2.4 GHz, 3 and 4 for all of 5 GHz.
    ULONG element;
    ULONG maxElement;
    if (channel >= 1 && channel <= 14) {
        element = 1;
        maxElement = 1;
    } else if (channel >= 36 && channel <= 64) {
        element = 2;
        maxElement = 3;
    } else if (channel >= 100 && channel <= 144) {
        element = 4;
        maxElement = 3;
    } else if (channel >= 149 && channel <= 177) {
        element = 5;
        maxElement = 3;
    } else {
        // A channel between the ranges, such as 15 or 70, has no limit here, and the caller must
        // handle the FALSE.
        return FALSE;
    }
    // The chain does not choose the element; it matters only for the reduction in Finish.
    const UCHAR value = Row(SarRows(sar), sar.ActiveSarTable)[element];
    *limit = Finish(adapter, value, maxElement, maxElement + 1, chain);
    return TRUE;
}

// The 6 GHz counterpart. Channel numbers overlap between the bands (channel 1 exists in both), so
// the caller must know the band and pick the right function.
BOOLEAN SarGetSarTablePowerLimit_6G(PMP_ADAPTER adapter, UCHAR channel, UCHAR chain, PUCHAR limit)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // Only the platform's 12-element rows (given with the regulatory method) carry 6 GHz values.
    if (limit == nullptr || sar.QzdsMode == 0 || !sar.RegulatoryMethodPresent) {
        return FALSE;
    }
    ULONG element;
    // Six channel ranges map to elements 6 to 11, the last of the 12-element row. Channel 100, for
    // example, reads element 8.
    if (channel >= 1 && channel <= 41) {
        element = 6;
    } else if (channel >= 45 && channel <= 93) {
        element = 7;
    } else if (channel >= 97 && channel <= 113) {
        element = 8;
    } else if (channel >= 117 && channel <= 149) {
        element = 9;
    } else if (channel >= 153 && channel <= 185) {
        element = 10;
    } else if (channel >= 189 && channel <= 233) {
        element = 11;
    } else {
        return FALSE;
    }
    const UCHAR value = Row(SarRows(sar), sar.ActiveSarTable)[element];
    *limit = Finish(adapter, value, 5, 6, chain);
    return TRUE;
}

namespace {
// The platform power-limit entries: as many as the table names, as far as the method gave them.
ULONG PlatformEntries(const SAR_BIOS_TABLES& sar)
{
    // Element 5 is the count the table claims, which may be larger than what was really returned.
    const ULONG named = sar.Qzpl[5];
    // The platform's element count is bounded by the table the record holds.
    const ULONG elements = sar.QzplElements < SAR_QZPL_SIZE ? sar.QzplElements : SAR_QZPL_SIZE;
    // Eight header elements, then four per entry: 50 elements hold (50 - 8) / 4 = 10 entries, so a
    // table naming 12 is read only up to 10. The test against 8 keeps the unsigned subtraction
    // from wrapping.
    const ULONG given = elements > 8 ? (elements - 8u) / 4u : 0;
    return named < given ? named : given;
}
}  // namespace

BOOLEAN SarGetTxPwrLimitPerCh(PMP_ADAPTER adapter, UCHAR channel, PUCHAR limit)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (limit == nullptr || !sar.QzplValid) {
        return FALSE;
    }
    const ULONG entries = PlatformEntries(sar);
    for (ULONG i = 0; i < entries; ++i) {
        // Entry i starts at element 8 + 4 * i, so the third one (i = 2) starts at element 16.
        const UCHAR* entry = sar.Qzpl + 8 + 4 * i;
        if (entry[1] == channel) {
            *limit = entry[2];
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN SarGetTxPwrLimitPerGroup(PMP_ADAPTER adapter, UCHAR channel, UCHAR group, BOOLEAN sixGhz, PUCHAR limit)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (limit == nullptr || !sar.QzplValid) {
        return FALSE;
    }
    const ULONG entries = PlatformEntries(sar);
    for (ULONG i = 0; i < entries; ++i) {
        const UCHAR* entry = sar.Qzpl + 8 + 4 * i;
        if ((entry[2] == 1) != (sixGhz != FALSE)) {
            continue;
        }
        if (entry[1] == channel && entry[2] == group) {
            *limit = entry[3];
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN StandardPowerSupportOrNot(PMP_ADAPTER adapter, USHORT key)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (!sar.QzspValid) {
        return FALSE;
    }
    // The bit number counts from the top of the byte, which is why it is subtracted from 7 below.
    const ULONG bit = key == 0x4341 ? 1 : key == 0x5553 ? 2 : 0;  // CA, US, every other country
    // With element 6 equal to 0x60, bits 1 and 2 from the top are set: CA and US get TRUE, and
    // another country gets FALSE.
    return static_cast<BOOLEAN>((sar.Qzsp[6] >> (7 - bit)) & 1);
}

// ================================================================================================
// ACPI and the WMI sensor
// ================================================================================================
namespace {

// Size of the raw ACPI reply, which is much larger than the tables kept: each element arrives with
// its own argument header and takes at least 8 bytes.
constexpr ULONG kAcpiOutputSize = 4096;

// The size a method's result takes in the caller's buffer, and whether its element count is one the
// driver accepts. With the regulatory method present the dynamic SAR and geographic tables carry a
// 7-element header and longer rows.
struct MethodRule {
    char name[5];
    ULONG size;
};

// Accepts only a whole number of rows after the header. With header 7 and length 12, 31 elements
// are two rows, while 30 are refused.
bool RowsFit(ULONG count, ULONG header, ULONG length, ULONG minRows, ULONG maxRows)
{
    // The header test must come first, since a smaller count would wrap in the unsigned
    // subtraction.
    if (count < header || (count - header) % length != 0) {
        return false;
    }
    const ULONG rows = (count - header) / length;
    return rows >= minRows && rows <= maxRows;
}

// The accepted size of a method (0: not a method of the driver) and its element-count rule.
ULONG MethodSize(const SAR_BIOS_TABLES& sar, PCSTR name)
{
    // The answers for QZDS and QZGS depend on this flag, so QZCL has to be evaluated before either
    // of them.
    const bool cl = sar.RegulatoryMethodPresent != 0;
    if (std::strcmp(name, "QZCC") == 0) return SAR_QZCC_SIZE;
    if (std::strcmp(name, "QZPL") == 0) return SAR_QZPL_SIZE;
    if (std::strcmp(name, "QZAG") == 0) return SAR_QZAG_SIZE;
    if (std::strcmp(name, "QZSP") == 0) return SAR_QZSP_SIZE;
    if (std::strcmp(name, "QZAS") == 0) return SAR_QZAS_SIZE;
    if (std::strcmp(name, "QZCL") == 0) return SAR_QZCL_SIZE;
    if (std::strcmp(name, "QZFG") == 0) return SAR_QZFG_SIZE;
    if (std::strcmp(name, "QZDS") == 0) return cl ? SAR_QZDS_CL_SIZE : SAR_QZDS_SIZE;
    if (std::strcmp(name, "QZSS") == 0) return SAR_QZSS_SIZE;
    if (std::strcmp(name, "QZGS") == 0) return cl ? SAR_QZGS_CL_SIZE : SAR_QZGS_SIZE;
    // Evaluate treats 0 as an unknown name and fails before it sends a request.
    return 0;
}

// The count rule for each method. Fixed tables need an exact count, QZPL and QZFG may be shorter
// than their arrays, and row tables must divide evenly into rows.
bool CountAccepted(const SAR_BIOS_TABLES& sar, PCSTR name, ULONG count)
{
    const bool cl = sar.RegulatoryMethodPresent != 0;
    if (std::strcmp(name, "QZCC") == 0) return count == SAR_QZCC_SIZE;
    if (std::strcmp(name, "QZPL") == 0) return count <= SAR_QZPL_SIZE;
    if (std::strcmp(name, "QZAG") == 0) return count == SAR_QZAG_SIZE;
    if (std::strcmp(name, "QZSP") == 0 || std::strcmp(name, "QZAS") == 0) return count == 12;
    if (std::strcmp(name, "QZCL") == 0) return count == 12 || count == SAR_QZCL_SIZE;
    if (std::strcmp(name, "QZFG") == 0) return count <= SAR_QZFG_SIZE;
    // Up to eight rows, the same upper bound SarRecordSensorMode applies to a sensor mode.
    if (std::strcmp(name, "QZDS") == 0) return cl ? RowsFit(count, 7, 12, 1, 8) : RowsFit(count, 6, 6, 1, 8);
    if (std::strcmp(name, "QZSS") == 0) return RowsFit(count, 6, 11, 1, 8);
    // A geographic table needs at least three rows, the number of country groups in version 1.
    if (std::strcmp(name, "QZGS") == 0) return cl ? RowsFit(count, 7, 7, 3, 8) : RowsFit(count, 6, 5, 3, 8);
    return false;
}

// Null as long as the adapter has no host interface context; Evaluate then reports a device
// failure.
PDEVICE_OBJECT LowerDevice(PMP_ADAPTER adapter)
{
    return adapter != nullptr && adapter->HifContext != nullptr ? adapter->HifContext->NextLowerDevice : nullptr;
}

// Evaluates a method into the caller's buffer and reports its element count (the rows the
// lookups may read).
NTSTATUS Evaluate(PMP_ADAPTER adapter, PCSTR name, ULONG size, PUCHAR buffer, PULONG elements)
{
    PDEVICE_OBJECT lower = LowerDevice(adapter);
    if (lower == nullptr) {
        return NDIS_STATUS_DEVICE_FAILED;
    }
    if (buffer == nullptr) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    const ULONG methodSize = MethodSize(sar, name);
    if (methodSize == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    ACPI_EVAL_INPUT_BUFFER_EX input = {};
    input.Signature = ACPI_EVAL_INPUT_BUFFER_SIGNATURE_EX;
    // The method name is exactly four characters and is copied without a terminator.
    std::memcpy(input.MethodName, name, 4);
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, kAcpiOutputSize, TAG_ZVSR) != STATUS_SUCCESS || block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR output = static_cast<PUCHAR>(block);
    PlatformZeroMemory(output, kAcpiOutputSize);
    IO_STATUS_BLOCK iosb = {};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_ACPI_EVAL_METHOD_EX, lower, &input, sizeof(input), output,
                                             kAcpiOutputSize, FALSE, &event, &iosb);
    if (irp != nullptr) {
        status = IofCallDriver(lower, irp);
    }
    if (NT_SUCCESS(status)) {
        ULONG header[3];
        std::memcpy(header, output, sizeof(header));
        const ULONG count = header[2];
        if (header[0] != ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE) {
            status = STATUS_SYSTEM_IMAGE_BAD_SIGNATURE;
        } else if (size < methodSize) {
            status = STATUS_UNSUCCESSFUL;
        } else if (!CountAccepted(sar, name, count)) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            // One byte per element: the first byte of its data. The elements must lie within what
            // the bus returned; the caller's buffer is written only when all of them do.
            const ULONG used = header[1] < kAcpiOutputSize ? header[1] : kAcpiOutputSize;
            // The elements are gathered here first, so a reply that breaks off halfway leaves the
            // caller's table as it was.
            UCHAR bytes[SAR_QZPL_SIZE];
            ULONG at = ACPI_EVAL_OUTPUT_BUFFER_HEADER;
            for (ULONG i = 0; i < count; ++i) {
                USHORT dataLength = 0;
                // An element needs its 4-byte header and at least one data byte; the type lies at
                // offset 0 and the length at offset 2.
                if (at + 4 + 1 > used) {
                    status = STATUS_INVALID_PARAMETER;
                    break;
                }
                std::memcpy(&dataLength, output + at + 2, sizeof(dataLength));
                bytes[i] = output[at + 4];
                // Data shorter than 4 bytes still takes 4, so the step is never below 8: a length
                // of 1 or 4 advances by 8, a length of 6 by 10.
                at += 4 + (dataLength < 4 ? 4 : dataLength);
            }
            if (NT_SUCCESS(status)) {
                std::memcpy(buffer, bytes, count);
                *elements = count;
            }
        }
    }
    PlatformFreeMemory(block, kAcpiOutputSize);
    return status;
}

void ApplyFeatures(PMP_ADAPTER adapter)
{
    SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // Feature codes start at element 8; fewer elements leave no room instead of wrapping.
    const ULONG room = sar.QzfgElements > 8 ? sar.QzfgElements - 8u : 0u;
    // Element 6 names the number of codes, cut to what arrived: 12 elements with a named count of
    // 9 give 4 codes.
    const ULONG count = sar.Qzfg[6] < room ? sar.Qzfg[6] : room;
    for (ULONG i = 0; i < count; ++i) {
        switch (sar.Qzfg[8 + i]) {
        case 0:
            sar.AlternatePlan = 1;
            break;
        case 2:
            adapter->Country.CssCode = 'D';
            break;
        case 3:
            sar.Feature3 = 1;
            break;
        case 4:
            sar.Feature4 = 1;
            break;
        default:
            break;  // 5 and 6 belong to the D3cold decision
        }
    }
}

}  // namespace

// Reads one table on request into the caller's buffer. The element count is not passed on, and the
// row counts in the adapter's record stay as SarGetSarPwrTbl set them.
NTSTATUS SarACPIGetPowerTable(PMP_ADAPTER adapter, PCSTR name, ULONG size, PUCHAR buffer)
{
    ULONG elements = 0;
    const NTSTATUS status = Evaluate(adapter, name, size, buffer, &elements);
    // The mapping takes the version from the adapter's record, not from the buffer passed in.
    if (NT_SUCCESS(status) && std::strcmp(name, "QZGS") == 0) {
        SarVersionCountryMapping(adapter);
    }
    return status;
}

// Loads every platform table in a fixed order and puts the sensor state in its initial form. It
// initialises the sensor lock, so it must run before the sensor is opened, closed or notified.
NTSTATUS SarGetSarPwrTbl(PMP_ADAPTER adapter)
{
    SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    SAR_SENSOR_STATE& sensor = adapter->SarSensor;
    KeInitializeSpinLock(&sensor.Lock);
    sensor.SensorBlock = nullptr;
    sensor.NotificationBlock = nullptr;
    sensor.QuerySize = 0;
    sensor.Query = nullptr;
    sensor.Opened = 0;
    sensor.Method1Answer = 0;
    sensor.LastChange = 0;
    sensor.NotificationInProgress = 0;
    sensor.Closing = 0;
    sensor.Opening = 0;
    sensor.OpenStatus = 0;
    sensor.NotificationStatus = 0;
    // Table 1 applies until a sensor reports another mode.
    sar.ActiveSarTable = 1;
    ULONG n = 0;
    auto read = [&](PCSTR name, ULONG size, PUCHAR buffer) {
        // Reset for each method, so a failed read cannot pass on the element count of the one
        // before.
        n = 0;
        const NTSTATUS status = Evaluate(adapter, name, size, buffer, &n);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "ACPI %s: 0x%08X", name, static_cast<unsigned>(status));
        }
        return NT_SUCCESS(status);
    };
    if (read("QZCC", SAR_QZCC_SIZE, sar.Qzcc)) {
        // Element 5 is the low byte and element 6 the high byte: 0x55 and 0x53 give 0x5355.
        adapter->WorkingCfg.CountryCode = static_cast<USHORT>(sar.Qzcc[5] | (sar.Qzcc[6] << 8));
        sar.PlatformCountryMode = sar.Qzcc[4];
        // Mode 1 overrides the registry: both country decision settings are switched off.
        if (sar.PlatformCountryMode == 1) {
            adapter->RegistryBlock.SmartCountryDecisionEn = 0;
            adapter->RegistryBlock.DynamicCountryDecisionEn = 0;
        }
    }
    if (read("QZPL", SAR_QZPL_SIZE, sar.Qzpl)) {
        sar.QzplValid = 1;
        // PlatformEntries uses this count as its bound, so it is stored together with the valid
        // flag.
        sar.QzplElements = static_cast<USHORT>(n);
    }
    sar.QzagValid = read("QZAG", SAR_QZAG_SIZE, sar.Qzag) ? 1 : 0;
    sar.QzspValid = read("QZSP", SAR_QZSP_SIZE, sar.Qzsp) ? 1 : 0;
    sar.QzasValid = read("QZAS", SAR_QZAS_SIZE, sar.Qzas) ? 1 : 0;
    // This result selects the layout of QZDS and QZGS in MethodSize, CountAccepted and the
    // lookups, so it is fixed before those tables are read.
    sar.RegulatoryMethodPresent = read("QZCL", SAR_QZCL_SIZE, sar.Qzcl) ? 1 : 0;
    if (read("QZFG", SAR_QZFG_SIZE, sar.Qzfg)) {
        // Must be stored before ApplyFeatures, which limits the number of codes by it.
        sar.QzfgElements = static_cast<UCHAR>(n);
        ApplyFeatures(adapter);
    }
    if (sar.RegulatoryMethodPresent) {
        if (read("QZDS", SAR_QZDS_CL_SIZE, sar.QzdsCl)) {
            sar.QzdsMode = sar.QzdsCl[4];
            // The count has already passed RowsFit, so the division leaves no remainder: 31
            // elements give 2 rows, 103 give 8.
            sar.QzdsRows = static_cast<UCHAR>((n - 7) / 12);
        }
        if (read("QZGS", SAR_QZGS_CL_SIZE, sar.QzgsCl)) {
            sar.GeoValid = 1;
            sar.QzgsRows = static_cast<UCHAR>((n - 7) / 7);
        }
    } else {
        if (read("QZDS", SAR_QZDS_SIZE, sar.Qzds)) {
            sar.QzdsMode = sar.Qzds[4];
            // QZSS is tried only when QZDS fails. A QZDS that reads well but has mode 0 leaves
            // both modes as they were, without a static table being fetched.
            sar.QzdsRows = static_cast<UCHAR>((n - 6) / 6);
        } else if (read("QZSS", SAR_QZSS_SIZE, sar.Qzss)) {
            sar.QzssMode = sar.Qzss[4];
            sar.QzssRows = static_cast<UCHAR>((n - 6) / 11);
        }
        if (read("QZGS", SAR_QZGS_SIZE, sar.Qzgs)) {
            sar.GeoValid = 1;
            sar.QzgsRows = static_cast<UCHAR>((n - 6) / 5);
        }
    }
    // Runs last, because it needs both the layout flag and the version element of the table just
    // read.
    if (sar.GeoValid) {
        SarVersionCountryMapping(adapter);
    }
    // The order of these seven bytes is the format of the event record.
    const UCHAR info[7] = {sar.QzdsMode, sar.QzssMode, sar.GeoValid, sar.QzplValid, sar.RegulatoryMethodPresent,
                           sar.QzagValid, sar.PlatformCountryMode};
    (void)WriteSystemEventLog(adapter, EVENT_LOG_SAR_INFO, 0, info, sizeof(info));
    // Success even if no method answered: a missing table only leaves its flag or mode unset, and
    // the lookups then return FALSE.
    return STATUS_SUCCESS;
}

// {B2526ED4-CB45-49FA-9230-8D2FE8AFB8EC}: the sensor block, whose instance executes the methods;
// {1E2A0DA0-2B9E-424F-9C87-B1DAC3F4E9DA}: the block of its notifications.
const GUID SAR_SENSOR_BLOCK_GUID = {0xB2526ED4, 0xCB45, 0x49FA, {0x92, 0x30, 0x8D, 0x2F, 0xE8, 0xAF, 0xB8, 0xEC}};
const GUID SAR_NOTIFICATION_GUID = {0x1E2A0DA0, 0x2B9E, 0x424F, {0x9C, 0x87, 0xB1, 0xDA, 0xC3, 0xF4, 0xE9, 0xDA}};

namespace {

// The saved IRQL lives in the shared state and belongs to the current holder, so these calls must
// not nest. Holding the lock raises to DISPATCH_LEVEL, so the WMI calls are made outside it.
void SensorLock(SAR_SENSOR_STATE& s) { KeAcquireSpinLock(&s.Lock, &s.LockIrql); }
void SensorUnlock(SAR_SENSOR_STATE& s) { KeReleaseSpinLock(&s.Lock, s.LockIrql); }

// Drops the reference that opening a block gave. Clearing the pointer makes a second call do
// nothing.
void ReleaseBlock(PVOID* object)
{
    if (*object != nullptr) {
        ObDereferenceObject(*object);
        *object = nullptr;
    }
}

// Frees with the stored size, so Query and QuerySize must always be set and cleared together.
void FreeQuery(PMP_ADAPTER adapter)
{
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    if (s.Query != nullptr) {
        PlatformFreeMemory(s.Query, s.QuerySize);
    }
    s.Query = nullptr;
    s.QuerySize = 0;
}

// Whether a notification may act: the device in D0, the adapter not halting, the sensor not closing.
bool NotificationAllowed(PMP_ADAPTER adapter)
{
    // Callers hold the sensor lock, so the answer and a change of Closing cannot overlap.
    return adapter->CurrentPowerState == 1 && !AdapterTestFlags(adapter, ADAPTER_FLAG_HALT_IN_PROGRESS) &&
           adapter->SarSensor.Closing == 0;
}

// Opens the sensor block and reads its instances; the result stays in the sensor state.
NTSTATUS OpenAndQuery(PMP_ADAPTER adapter)
{
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    // Once this succeeds, the later failures in this function leave the block open;
    // SarOpenSensorObject releases it.
    NTSTATUS status = IoWMIOpenBlock(&SAR_SENSOR_BLOCK_GUID, WMIGUID_EXECUTE, &s.SensorBlock);
    if (!NT_SUCCESS(status)) {
        s.SensorBlock = nullptr;
        return status;
    }
    ULONG size = 0;
    status = IoWMIQueryAllData(s.SensorBlock, &size, nullptr);
    // With no buffer, the too-small status is the expected answer and carries the size. Plain
    // success means there is no data, and is turned into a failure.
    if (status != STATUS_BUFFER_TOO_SMALL) {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    if (size == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZVSR) != STATUS_SUCCESS || block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PlatformZeroMemory(block, size);
    // A separate variable, because the query writes the size back, while QuerySize must remain the
    // allocated size for the free.
    ULONG filled = size;
    status = IoWMIQueryAllData(s.SensorBlock, &filled, block);
    if (!NT_SUCCESS(status)) {
        PlatformFreeMemory(block, size);
        return status;
    }
    // From here the sensor state owns the block, and FreeQuery releases it.
    s.Query = static_cast<PUCHAR>(block);
    s.QuerySize = size;
    return STATUS_SUCCESS;
}

}  // namespace

void SarRecordSensorMode(PMP_ADAPTER adapter, ULONG mode)
{
    // Modes 2 to 8 select the table of the same number; mode 0, 1 or 9 selects table 1.
    adapter->SarRegulatory.ActiveSarTable = mode >= 2 && mode <= 8 ? mode : 1;
}

// Runs one method of the sensor's first instance. The instance name is taken from the query
// result, and each offset in it is checked before use. The value is written only on success.
NTSTATUS SarGetSensorData(PMP_ADAPTER adapter, ULONG methodId, PULONG value)
{
    const SAR_SENSOR_STATE& s = adapter->SarSensor;
    if (s.Query == nullptr || s.QuerySize < sizeof(WNODE_ALL_DATA) || s.SensorBlock == nullptr || value == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The first instance's name: a counted string at the first listed offset, within the result.
    WNODE_ALL_DATA head;
    // Copied out instead of read in place, so the layout of the result cannot cause a misaligned
    // access.
    std::memcpy(&head, s.Query, sizeof(head));
    ULONG nameAt = 0;
    // The size test above guarantees that the subtraction cannot wrap.
    if (head.InstanceCount == 0 || head.OffsetInstanceNameOffsets > s.QuerySize - sizeof(ULONG)) {
        return STATUS_UNSUCCESSFUL;
    }
    std::memcpy(&nameAt, s.Query + head.OffsetInstanceNameOffsets, sizeof(nameAt));
    USHORT nameBytes = 0;
    // A counted name lies on a WCHAR boundary of the result; one that does not is no name.
    if (nameAt > s.QuerySize - sizeof(USHORT) || nameAt % sizeof(WCHAR) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    std::memcpy(&nameBytes, s.Query + nameAt, sizeof(nameBytes));
    // The characters must fit behind the length field: with 200 bytes and the name at 120, at most
    // 200 - 120 - 2 = 78 bytes are accepted.
    if (nameBytes > s.QuerySize - nameAt - sizeof(USHORT) || nameBytes % sizeof(WCHAR) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    UNICODE_STRING name;
    name.Length = nameBytes;
    name.MaximumLength = nameBytes;
    // The name is not copied but points into the query result, so the result must stay allocated
    // until the method returns. This is one reason why closing waits for a running notification.
    name.Buffer = reinterpret_cast<PWSTR>(s.Query + nameAt + sizeof(USHORT));
    // Zeroed first, so an answer shorter than four bytes leaves the upper bytes 0.
    UCHAR answer[sizeof(ULONG)] = {};
    ULONG answerSize = sizeof(answer);
    const NTSTATUS status = IoWMIExecuteMethod(s.SensorBlock, &name, methodId, 0, &answerSize, answer);
    if (NT_SUCCESS(status)) {
        std::memcpy(value, answer, sizeof(*value));
    }
    return status;
}

NTSTATUS SarGetSensorMode(PMP_ADAPTER adapter, PULONG mode) { return SarGetSensorData(adapter, 3, mode); }

VOID SarWmiNotificationCallback(PVOID wnode, PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    const auto* event = static_cast<const WNODE_HEADER*>(wnode);
    if (adapter == nullptr || event == nullptr || !IsEqualGUID(event->Guid, SAR_NOTIFICATION_GUID)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "WMI notification of another block");
        return;
    }
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    SensorLock(s);
    if (!NotificationAllowed(adapter)) {
        SensorUnlock(s);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "SAR notification ignored (power state %u, closing %u)",
                 static_cast<unsigned>(adapter->CurrentPowerState), static_cast<unsigned>(s.Closing));
        return;
    }
    // Set under the same lock as the check, so SarCloseSensorObject either stops this notification
    // beforehand or sees it running and waits.
    s.NotificationInProgress = 1;
    SensorUnlock(s);
    ULONG mode = 0;
    const NTSTATUS status = SarGetSensorMode(adapter, &mode);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "SAR sensor mode not read: 0x%08X", static_cast<unsigned>(status));
    } else {
        // Kept for comparison: an unchanged table needs no new domain configuration, and only the
        // time is updated.
        const ULONG before = adapter->SarRegulatory.ActiveSarTable;
        SarRecordSensorMode(adapter, mode);
        if (adapter->SarRegulatory.ActiveSarTable == before) {
            s.LastChange = SystemTimeNow();
        } else {
            SensorLock(s);
            // Checked again because the sensor was read without the lock, and power state or
            // closing may have changed meanwhile. The new table number stays recorded even if the
            // configuration is skipped.
            const bool allowed = NotificationAllowed(adapter);
            SensorUnlock(s);
            if (allowed) {
                (void)DomainConfigureDomainInfo(adapter, adapter->PortList[0]);
                s.LastChange = SystemTimeNow();
            }
        }
    }
    // Reached from the failed read as well, since a flag left set would keep SarCloseSensorObject
    // polling to its limit.
    SensorLock(s);
    s.NotificationInProgress = 0;
    SensorUnlock(s);
}

NTSTATUS SarRegisterForWmiNotification(PMP_ADAPTER adapter)
{
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    NTSTATUS status = IoWMIOpenBlock(&SAR_NOTIFICATION_GUID, WMIGUID_NOTIFICATION, &s.NotificationBlock);
    if (!NT_SUCCESS(status)) {
        s.NotificationBlock = nullptr;
        return status;
    }
    // The callback gets the adapter as its context, so the adapter must outlive the notification
    // block. If setting the callback fails, the block stays open until SarCloseSensorObject
    // releases it.
    return IoWMISetNotificationCallback(s.NotificationBlock, SarWmiNotificationCallback, adapter);
}

NTSTATUS SarOpenSensorObject(PMP_ADAPTER adapter)
{
    if (adapter->RegistryBlock.SarSensorMode == 0) {
        return STATUS_NOT_SUPPORTED;
    }
    UNICODE_STRING routine;
    RtlInitUnicodeString(&routine, u"IoWMIOpenBlock");
    if (MmGetSystemRoutineAddress(&routine) == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    SensorLock(s);
    // Success here can also mean that another caller is still opening, so it does not prove that
    // the sensor is usable.
    if (s.Opening || s.Opened == 1) {
        SensorUnlock(s);
        return STATUS_SUCCESS;
    }
    // Refused until SarSensorEndClosing clears the flag.
    if (s.Closing) {
        SensorUnlock(s);
        return STATUS_NOT_SUPPORTED;
    }
    // Claimed under the lock, so one caller at a time does the slow work below, and closing waits
    // for it.
    s.Opening = 1;
    SensorUnlock(s);

    adapter->SarRegulatory.ActiveSarTable = 1;
    s.OpenStatus = STATUS_UNSUCCESSFUL;
    s.NotificationStatus = STATUS_UNSUCCESSFUL;
    NTSTATUS status = OpenAndQuery(adapter);
    ULONG method1 = 0;
    ULONG active = 0;
    if (NT_SUCCESS(status)) {
        (void)SarGetSensorData(adapter, 1, &method1);
        // Method 2 must answer 1, or the sensor counts as unusable. The status of method 1 is
        // ignored and its answer merely stored.
        status = SarGetSensorData(adapter, 2, &active);
        if (NT_SUCCESS(status) && active != 1) {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    ULONG mode = 0;
    if (NT_SUCCESS(status)) {
        status = SarGetSensorMode(adapter, &mode);
    }
    if (NT_SUCCESS(status)) {
        SarRecordSensorMode(adapter, mode);
        // A failed registration does not fail the opening: the mode read above still applies, and
        // the status is kept separately.
        s.NotificationStatus = SarRegisterForWmiNotification(adapter);
        s.Opened = active;
        s.Method1Answer = method1;
        // Table 1 was already in force, so only another table needs the domain configured again.
        if (adapter->SarRegulatory.ActiveSarTable != 1) {
            (void)DomainConfigureDomainInfo(adapter, adapter->PortList[0]);
        }
    } else {
        // A sensor that cannot be used keeps nothing open: the periodic retries open it afresh.
        FreeQuery(adapter);
        ReleaseBlock(&s.SensorBlock);
    }
    // Result and time are stored before Opening is cleared, so a caller who finds the opening
    // finished also finds its outcome.
    s.OpenStatus = status;
    s.LastChange = SystemTimeNow();
    SensorLock(s);
    s.Opening = 0;
    SensorUnlock(s);
    return status;
}

// Ends the closing phase. SarCloseSensorObject leaves Closing set on purpose, so that no opening
// or notification gets in until this is called.
void SarSensorEndClosing(PMP_ADAPTER adapter)
{
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    SensorLock(s);
    s.Closing = 0;
    SensorUnlock(s);
}

void SarCloseSensorObject(PMP_ADAPTER adapter)
{
    if (adapter->RegistryBlock.SarSensorMode == 0) {
        return;
    }
    SAR_SENSOR_STATE& s = adapter->SarSensor;
    SensorLock(s);
    // Set before the wait, so no new opening or notification can start while the running ones
    // drain.
    s.Closing = 1;
    SensorUnlock(s);
    for (ULONG poll = 0;; ++poll) {
        SensorLock(s);
        const bool busy = s.Opening != 0 || s.NotificationInProgress != 0;
        SensorUnlock(s);
        if (!busy) {
            break;
        }
        if (poll == 100) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "SAR sensor still busy after 100 polls: closed anyway");
            break;
        }
        NdisCommonGenericDelay(10000);
    }
    // Released after the wait, because an opening or a notification uses the block and the query
    // result without holding the lock.
    ReleaseBlock(&s.SensorBlock);
    ReleaseBlock(&s.NotificationBlock);
    FreeQuery(adapter);
    s.Method1Answer = 0;
    s.NotificationStatus = 0;
    s.Opened = 0;
    // Table 0 does not lift the limit: Row turns it into row 1.
    adapter->SarRegulatory.ActiveSarTable = 0;
    adapter->SarRegulatory.SensorRetryStop = 0;
}

// ================================================================================================
// time-averaged SAR
// ================================================================================================
BOOLEAN TASarSupportOrNot(PMP_ADAPTER adapter)
{
    const SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    // Both are needed: a chip that has the feature and a valid QZAS table from the platform.
    if (!HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_TASAR) || !sar.QzasValid) {
        return FALSE;
    }
    const USHORT key = DomainCurrentKey(adapter);
    const ULONG bit = key == 0x4341 ? 1 : key == 0x5553 ? 2 : 0;  // CA, US, every other country
    // Same bit order as in StandardPowerSupportOrNot: 0x80 in element 6 allows it only outside CA
    // and US.
    return static_cast<BOOLEAN>((sar.Qzas[6] >> (7 - bit)) & 1);
}

NTSTATUS TASarPwrLimitCMD(PMP_ADAPTER adapter, UCHAR index, UCHAR band, UCHAR firstChannel, UCHAR lastChannel, UCHAR channel)
{
    UCHAR limit = 0;
    // Band 2 is 6 GHz; other band values go to the 2.4 and 5 GHz lookup. Chain 2 is passed, so the
    // dynamic-mode-2 reduction is part of the limit sent.
    const BOOLEAN found = band == 2 ? SarGetSarTablePowerLimit_6G(adapter, channel, 2, &limit)
                                    : SarGetSarTablePowerLimit(adapter, channel, 2, &limit);
    // Without a limit no command is sent for this range, and the caller gets the error.
    if (!found) {
        return STATUS_INVALID_PARAMETER;
    }
    char text[CHIP_CONFIG_TEXT_MAX];
    if (!NT_SUCCESS(RtlStringCbPrintfA(text, sizeof(text), "coex tasar_set 12 %d %d %d %d %d", static_cast<int>(index),
                                       static_cast<int>(band), static_cast<int>(firstChannel), static_cast<int>(lastChannel),
                                       static_cast<int>(limit)))) {
        return STATUS_INVALID_PARAMETER;
    }
    return QzCmdSetChipConfigText(adapter, text);
}

NTSTATUS TASarUpdatePwrLimit(PMP_ADAPTER adapter)
{
    // If this command fails, no limits follow.
    NTSTATUS status = QzCmdSetChipConfigText(adapter, "coex tasar_set 0 1");
    if (!NT_SUCCESS(status)) {
        return status;
    }
    struct Range {
        // The last field is the channel used for the lookup. It must lie inside its range; every
        // channel of a range reads the same table element, so one is enough.
        UCHAR band, first, last, channel;
    };
    static constexpr Range kRanges[10] = {
        {0, 1, 14, 6},     {1, 36, 64, 36},   {1, 100, 144, 100}, {1, 149, 177, 149}, {2, 1, 41, 1},
        {2, 45, 93, 45},   {2, 97, 113, 97},  {2, 117, 149, 117}, {2, 153, 185, 153}, {2, 189, 233, 189},
    };
    // Every range is sent; the first failure is reported, so that a missing limit never leaves
    // time-averaged SAR on.
    NTSTATUS first = STATUS_SUCCESS;
    // The index sent to the firmware is the position in the table, 0 to 9, so the order of the
    // rows matters.
    for (UCHAR i = 0; i < 10; ++i) {
        const Range& r = kRanges[i];
        status = TASarPwrLimitCMD(adapter, i, r.band, r.first, r.last, r.channel);
        // Only the first failure is kept, so a later success cannot hide it.
        if (!NT_SUCCESS(status) && NT_SUCCESS(first)) {
            first = status;
        }
    }
    return first;
}

NTSTATUS TASarTurnOff(PMP_ADAPTER adapter) { return QzCmdSetChipConfigText(adapter, "coex tasar_set 0 0"); }
