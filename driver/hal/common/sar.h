// SAR and the platform's regulatory data: the ACPI methods of the Wi-Fi device read at bring-up
// (SAR tables with geographic offsets, the platform power-limit table, the platform's country, the
// 5.9 GHz, 6 GHz, standard-power and time-averaged SAR countries, feature switches), the lookups the
// power-limit parser makes in them, the WMI SAR sensor that selects the active SAR table, and
// time-averaged SAR.
#pragma once

#include "hal/common/sar_types.h"
#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;

// ---- ACPI ---------------------------------------------------------------------------------------------
// Evaluates every method once (bring-up, before the sensor and the power-limit files) into the
// adapter's SAR tables: the platform's country, the power-limit, geographic-offset, standard-power,
// time-averaged SAR and regulatory methods, the feature switches, and the SAR tables. A method that
// fails leaves its table invalid. Always 0.
NTSTATUS SarGetSarPwrTbl(PMP_ADAPTER adapter);
// Evaluates one 4-character method on the lower device into `buffer` of `size` bytes, one byte per
// element. 0xC0010008 without a lower device, 0xC00000A0 without a buffer, the bus's failure,
// 0xC00002D1 for a result without its signature, 0xC0000001 for a buffer below the method's size or
// a name that is not a method of the driver, 0xC000000D for an element count the method's rule
// refuses (or elements past the returned bytes); nothing is copied on failure.
NTSTATUS SarACPIGetPowerTable(PMP_ADAPTER adapter, PCSTR name, ULONG size, PUCHAR buffer);

// ---- lookups --------------------------------------------------------------------------------------------
// The SAR limit of a 2.4/5 GHz channel, or of a 6 GHz channel, for the active SAR table, with the
// geographic offset of the current country; less 6 for the main tables (chain 2) in dynamic mode 2.
// FALSE when there is no SAR table or the channel is in none of its ranges.
BOOLEAN SarGetSarTablePowerLimit(PMP_ADAPTER adapter, UCHAR channel, UCHAR chain, PUCHAR limit);
BOOLEAN SarGetSarTablePowerLimit_6G(PMP_ADAPTER adapter, UCHAR channel, UCHAR chain, PUCHAR limit);
// The platform power-limit table: by channel (table mode 0), or by channel and rate group (table
// mode 1; with the 6 GHz flag only entries of group 1, without it only the others). FALSE: no entry.
BOOLEAN SarGetTxPwrLimitPerCh(PMP_ADAPTER adapter, UCHAR channel, PUCHAR limit);
BOOLEAN SarGetTxPwrLimitPerGroup(PMP_ADAPTER adapter, UCHAR channel, UCHAR group, BOOLEAN sixGhz, PUCHAR limit);
// Sets the geographic row of the current country from the geographic table's version.
void SarVersionCountryMapping(PMP_ADAPTER adapter);
// Whether the platform lets the country use 6 GHz standard power: FALSE without its standard-power
// bitmap; CA bit 1, US bit 2, any other country bit 0.
BOOLEAN StandardPowerSupportOrNot(PMP_ADAPTER adapter, USHORT key);

// ---- WMI SAR sensor --------------------------------------------------------------------------------------
// The sensor block (methods: 1 a recorded value, 2 "active" (must answer 1), 3 the sensor mode) and
// the block of its notifications.
extern const GUID SAR_SENSOR_BLOCK_GUID;
extern const GUID SAR_NOTIFICATION_GUID;
// Opens the sensor block, reads its instance, checks method 2, takes the active SAR table from the
// sensor mode and registers for notifications; a table other than 1 re-applies the domain.
// 0xC00000BB with "SarSensorMode" 0, without WMI or while closing; 0 while an open runs or once open.
NTSTATUS SarOpenSensorObject(PMP_ADAPTER adapter);
// Waits (10 ms polls, at most 100) until no open or notification runs, then releases both blocks and
// the query; the active table becomes 0. The closing flag stays set.
void SarCloseSensorObject(PMP_ADAPTER adapter);
// The resume's first step with the sensor: under the sensor lock, the closing flag the close before the
// sleep left is cleared, so that the sensor may open again and its notifications count.
void SarSensorEndClosing(PMP_ADAPTER adapter);
// Executes one sensor method on the first instance; 0xC0000001 without the query result.
NTSTATUS SarGetSensorData(PMP_ADAPTER adapter, ULONG methodId, PULONG value);
NTSTATUS SarGetSensorMode(PMP_ADAPTER adapter, PULONG mode);
// Sensor modes 2 to 8 select SAR table 2 to 8, any other mode table 1.
void SarRecordSensorMode(PMP_ADAPTER adapter, ULONG mode);
NTSTATUS SarRegisterForWmiNotification(PMP_ADAPTER adapter);
// A notification of the sensor: reads the mode again and re-applies the domain when the table changed
// (only in D0, not halting, not closing).
VOID SarWmiNotificationCallback(PVOID wnode, PVOID context);

// ---- time-averaged SAR -----------------------------------------------------------------------------------
// Whether the platform wants time-averaged SAR in the current country (chips that have it only).
BOOLEAN TASarSupportOrNot(PMP_ADAPTER adapter);
// Switches it on and sends the SAR limit of each of the ten band ranges; the first failure.
NTSTATUS TASarUpdatePwrLimit(PMP_ADAPTER adapter);
// Switches it off.
NTSTATUS TASarTurnOff(PMP_ADAPTER adapter);
// One band range: "coex tasar_set 12 index band first last limit" with the SAR limit of `channel`.
NTSTATUS TASarPwrLimitCMD(PMP_ADAPTER adapter, UCHAR index, UCHAR band, UCHAR firstChannel, UCHAR lastChannel, UCHAR channel);
