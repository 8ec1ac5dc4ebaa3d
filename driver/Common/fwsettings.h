// Firmware settings the shell and the chip bring-up send through the command layer's one send call:
// the chip configuration text command, the firmware log switch, system-error-recovery control,
// dual-band concurrency, the radio-status query, key installation, network-list offload, factory
// calibration with its driver-wide store. They are declared here, beside their
// callers' needs, until the command layer's own builders take them over.
#pragma once

#include "Common/wowlan_types.h"
#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// Sends one command of class 0xED (or the given class) for port 0 through the send call; 0xC0000001
// (traced) without port 0. The send call's status otherwise.
NTSTATUS FwSettingSendPort0(PMP_ADAPTER adapter, UCHAR cmdId, UCHAR cmdClass, UCHAR extCmdId, UCHAR setQuery,
                            UCHAR option, const void* payload, USHORT length);

// ---- chip configuration texts (command 0xCA, class 0xED, set, option 8) -----------------------------
// Payload: bytes 0-3 zero, u16 text length at 4, bytes 6-7 zero, the NUL-terminated ASCII text from
// byte 8 (at most 320 bytes with its NUL).
#define CHIP_CONFIG_CMD_ID 0xCA
#define CHIP_CONFIG_OPTION 0x08
#define CHIP_CONFIG_PAYLOAD_SIZE 328
#define CHIP_CONFIG_TEXT_OFFSET 8
#define CHIP_CONFIG_LENGTH_OFFSET 4
#define CHIP_CONFIG_TEXT_MAX 320

// Sends a copy of the caller's 328-byte payload for port 0; 0xC0000001 without port 0.
NTSTATUS QzCmdSetChipConfig(PMP_ADAPTER adapter, const UCHAR* payload);
// Sends a text in a payload of its own (the length field holds the text's length): 0xC000000D for a
// text that does not fit the text field, 0xC00000A0 when no payload can be allocated.
NTSTATUS QzCmdSetChipConfigText(PMP_ADAPTER adapter, PCSTR text);
// "EdccaAntGain" and the gain in decimal; the length field holds the text's length.
NTSTATUS QZCmdUpdateEdccaAntGain(PMP_ADAPTER adapter, UCHAR gain);
// "mira" and the mode in decimal; the length field is the key's length + 2. The mode is also kept as
// the adapter's Miracast mode.
NTSTATUS QZCmdUpdateMiracastMode(PMP_ADAPTER adapter, UCHAR mode);
// "PwrSkuEnhance_2G5G" and the flag in decimal; the length field is the key's length + 2.
NTSTATUS QZCmdUpdatePwrSkuEnhance2G5G(PMP_ADAPTER adapter, UCHAR flag);
// "ScnChannelDwellTimeMin %d" and "ScnChannelDFSTime %d": the scan's minimum and DFS-channel dwell
// times (ms); the length field holds the text's length. Failures are traced only.
void QzCmdSetMinDwellTime(PMP_ADAPTER adapter, USHORT time);
void QzCmdSetDFSTime(PMP_ADAPTER adapter, USHORT time);
// The multi-channel quota of a port in microseconds: "MccP2pGoQuotaTimeInUs" (group owner),
// "MccP2pGcQuotaTimeInUs" (Wi-Fi Direct client) or "MccStaQuotaTimeInUs", a space and the value; the
// length field is the key's length + 7. 0xC0000001 for no port, an inactive port, 0 or while dual-band
// concurrency is on; with "HotspotMCCTputOptimization" also for the value last sent for the port.
NTSTATUS QZCmdUpdateStayTime(PMP_ADAPTER adapter, PMP_PORT port, ULONG microseconds);
// The group owner's absence margin in microseconds: "CnmAbsenceMarginInUs", a space and the value; the
// length field is the key's length + 5. 0xC0000001 for no port, an inactive port, 0, a port that is not
// a group owner or while dual-band concurrency is on.
NTSTATUS QZCmdUpdateGoBrakeTime(PMP_ADAPTER adapter, PMP_PORT port, ULONG microseconds);

// ---- device, log and recovery controls -----------------------------------------------------------------
// Command 0xC5 (query, option 8) with {2, 0, 0, 0} when the adapter's firmware-log-to-host value is 1;
// nothing (0) otherwise, and nothing on the third generation while "FWIndexLogCheck" is set.
#define FW_CMD_ID_FW_LOG 0xC5
NTSTATUS QzCmdSetFWLog(PMP_ADAPTER adapter);
// Extended command 0x81 (set, option 8) with {action, parameter, extra, 0}.
#define FW_EXT_CMD_SER_ACTION 0x81
NTSTATUS QzCmdSerAction(PMP_ADAPTER adapter, UCHAR action, UCHAR parameter, UCHAR extra);
// Command 0x28 (set) with 36 bytes {enable, 2 when enabling else 0, 0, band flag}; option 13 when
// `wait`, else 8.
#define FW_CMD_ID_DBDC 0x28
// Radio power (extended 0x07, 32 bytes: sub-command 7, then 1 radio off or 2 radio on) and the
// suspend mode (0x58, 68 bytes: BSS index, enable).
#define FW_EXT_CMD_RADIO_POWER 0x07
#define FW_RADIO_POWER_PAYLOAD_SIZE 32
#define FW_RADIO_POWER_SUBCOMMAND 7
#define FW_RADIO_POWER_OFF 1
#define FW_RADIO_POWER_ON 2
#define FW_CMD_ID_SUSPEND_MODE 0x58
#define FW_SUSPEND_MODE_PAYLOAD_SIZE 68
#define FW_CMD_DBDC_PAYLOAD_SIZE 36
NTSTATUS QzCmdUpdateDBDCSetting(PMP_ADAPTER adapter, UCHAR enable, UCHAR bandFlag, UCHAR wait);
// Radio power (1 on, 0 off), power control of a port (power-save mode), suspend mode (modern
// standby) and the receive packet filter.
NTSTATUS QzCmdSetRadioPowerState(PMP_ADAPTER adapter, UCHAR on);
// Power control, command 0x05 (set, option 8) with {BSS index, mode, 0, 0}: 0xC0000001 for a BSS index
// above 4; a station port's accepted mode other than U-APSD (1) is kept in the adapter's power-save block.
#define FW_CMD_ID_POWER_SAVE_MODE 0x05
#define FW_POWER_CTRL_PAYLOAD_SIZE 4
#define FW_POWER_CTRL_OPTION 0x08
#define FW_POWER_CTRL_MAX_BSS_INDEX 4
NTSTATUS QzCmdSetPowerCtrl(PMP_ADAPTER adapter, PMP_PORT port, UCHAR powerSaveMode);
// WMM power-save test parameters of a port, command 0x1E (set, option 8), 5 bytes: {U-APSD map, 0, 1, 0,
// the port's BSS index}. 0xC0000001 without adapter or port.
#define FW_CMD_ID_WMM_PS_TEST 0x1E
#define FW_WMM_PS_TEST_PAYLOAD_SIZE 5
NTSTATUS QzCmdSetWmMPSTest(PMP_ADAPTER adapter, PMP_PORT port);
// Performance report, command 0x7E (set, option 16), 312 bytes from pool "ZV47": {u8 0, u8 0, u16 312,
// u32 1000} and the adapter's 56-byte performance indicator block from byte 8. Sent only when its
// eight byte counters sum to more than 0 and the first active station port is linked or an access
// point runs; otherwise 0xC0000001. 0xC000009A when the payload cannot be allocated.
#define FW_CMD_ID_PERF_REPORT 0x7E
#define FW_PERF_REPORT_PAYLOAD_SIZE 312
#define FW_PERF_REPORT_PERIOD_MS 1000
#define FW_PERF_REPORT_RECORD_OFFSET 8
NTSTATUS QzCmdSetPerfReport(PMP_ADAPTER adapter);
// Bluetooth control, extended command 0xBF (query, option 8), 20 bytes: {1 for on, else 0}. A value
// other than 0 or 1 gives 0xC0000001 without sending.
#define FW_EXT_CMD_BT_CTRL 0xBF
#define FW_BT_CTRL_PAYLOAD_SIZE 20
NTSTATUS QzCmdBtCtrl(PMP_ADAPTER adapter, ULONG value);
NTSTATUS QZCmdSetSuspendMode(PMP_ADAPTER adapter, PMP_PORT port, UCHAR enable);
// Receive packet filter, command 0x0A (set, option 16), 68 bytes: u32 filter. The OS's filter is kept
// as the port's current one; the firmware gets it with broadcast (0x8) and multicast (0x2) forced on.
// 0xC0000001 without adapter or port.
#define FW_CMD_ID_PACKET_FILTER 0x0A
#define FW_PACKET_FILTER_PAYLOAD_SIZE 68
#define FW_PACKET_FILTER_OPTION 0x10
NTSTATUS QzCmdSetCurrentPacketFilter(PMP_ADAPTER adapter, PMP_PORT port, ULONG filter);
// Multicast list, command 0xC1 (set, option 16), 204 bytes: u32 address count (length / 6), u8 BSS
// index at 4, the addresses from 8, u8 0xFF at 200. 0xC0000001 for a BSS index of 5 or more; a list of
// more than 32 addresses does not fit and is refused (0xC000000D).
#define FW_CMD_ID_MULTICAST_LIST 0xC1
#define FW_MULTICAST_PAYLOAD_SIZE 204
#define FW_MULTICAST_OPTION 0x10
#define FW_MULTICAST_BSS_OFFSET 4
#define FW_MULTICAST_LIST_OFFSET 8
#define FW_MULTICAST_END_OFFSET 200
#define FW_MULTICAST_ADDRESSES_MAX ((FW_MULTICAST_END_OFFSET - FW_MULTICAST_LIST_OFFSET) / 6)
#define FW_MULTICAST_MAX_BSS_INDEX 5
NTSTATUS QzCmdSetMulticastList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* addresses, ULONG length);
// The hardware radio-switch state (its answer switches the radio off or on). Mode 0: extended command
// 0xBD (query, 2 zero bytes) on the second generation; mode 1: extended 0xBD set {1, 0} waiting for its
// answer on the second generation, unified command 0x80 (set and wait, 12 zero bytes) on the third;
// 0xC0000001 otherwise.
#define FW_EXT_CMD_RADIO_STATUS 0xBD
#define UNI_CMD_ID_RADIO_STATUS 0x80
NTSTATUS QzCmdQueryCurrentRadioStatus(PMP_ADAPTER adapter, ULONG mode);
// Extended command 0x2C (set, option 16) with 4 zero bytes.
#define FW_EXT_CMD_TEMPERATURE 0x2C
NTSTATUS QzCmdQueryCurrentTemperature(PMP_ADAPTER adapter);
// Command 0x81 (set, option 8) without payload.
#define FW_CMD_ID_LINK_QUALITY 0x81
NTSTATUS QzCmdQueryLinkQuality(PMP_ADAPTER adapter);
// Command 0xC4 (set, option 8), 264 bytes: u32 id, u32 value.
#define FW_CMD_ID_SW_DBG 0xC4
#define FW_CMD_SW_DBG_PAYLOAD_SIZE 264
NTSTATUS QzCmdSwDbgCtrl(PMP_ADAPTER adapter, ULONG id, ULONG value);

// ---- wake-on-WLAN and PCI Express power -----------------------------------------------------------------
// The 176-byte wake-on-WLAN block of the chips without the unified wake commands: extended 0x18, set,
// flags 16 (WOW_CMD_PARAM, Common/wowlan.h).
#define FW_EXT_CMD_WOW_CFG 0x18
#define FW_WOW_CFG_OPTION 0x10
#define FW_WOW_CFG_PAYLOAD_SIZE 176
NTSTATUS QzCmdWoWCfg(PMP_ADAPTER adapter, const UCHAR* block);
// The wake GPIO around a suspend: command 0x4A, set, flags 16, 228 bytes; `enable` 1 before the
// sleep (mode byte 3), 0 after it (mode byte 4).
#define FW_CMD_ID_WOW_GPIO 0x4A
#define FW_WOW_GPIO_OPTION 0x10
#define FW_WOW_GPIO_PAYLOAD_SIZE 228
NTSTATUS QzCmdWoWGPIOCfg(PMP_ADAPTER adapter, UCHAR enable);
// The PCI Express link-state counters (command 0xDA) and power-management control (0xDB): set,
// flags 16, a u32 value.
#define FW_CMD_ID_PCIE_LINK_COUNTER 0xDA
#define FW_CMD_ID_PCIE_PM_CTRL 0xDB
#define FW_PCIE_OPTION 0x10
NTSTATUS QzCmdQueryPcieLinkStateCounter(PMP_PORT port, ULONG value);
NTSTATUS QzCmdSetPciePmCtrl(PMP_ADAPTER adapter, ULONG value);

// ---- monitor mode -------------------------------------------------------------------------------------------
// The chip's sniffer on a channel: command 0xFC, set, flags 8, 16 bytes. Band 1-3 and width code 0-3
// (20, 40, 80, 160 MHz); 80 and 160 MHz need a channel of a known group (its centre is sent). Anything
// else is refused with 0xC000000D. A disable waits 500 ms after the send; the adapter's monitor flag
// takes the enable value once the command went out.
#define FW_CMD_ID_SNIFFER_MODE 0xFC
#define FW_SNIFFER_PAYLOAD_SIZE 16
NTSTATUS QzCmdSetSnifferMode(PMP_ADAPTER adapter, UCHAR enable, UCHAR band, UCHAR channel, UCHAR width);

// ---- in-chip logging (ICS) ------------------------------------------------------------------------------
// The ICS switch record: command 0x93, set, flags 8, the caller's 84 bytes. The second generation uses
// extended id 4 when the record's mode byte (byte 4) is 3, else 0; the third generation 0; the older
// chip has no ICS logging (0xC0000001, nothing sent).
#define FW_CMD_ID_ICS 0x93
#define FW_EXT_CMD_ICS_MODE3 0x04
#define FW_ICS_OPTION 0x08
#define FW_ICS_PAYLOAD_SIZE 84
NTSTATUS QzCmdSetIcs(PMP_ADAPTER adapter, const UCHAR* payload);

// ---- keys ------------------------------------------------------------------------------------------------
// QzCmdSetAddDeleteKey: Common/qzcmd_bss.

// ---- network-list offload --------------------------------------------------------------------------------
// QzCmdEnableNLO: Common/qzcmd_scan.

// ---- factory calibration ----------------------------------------------------------------------------------
// Third-generation chips hand over their power-on calibration results and take them back at the next
// start. Everything here runs only while "EnablePowerOnCalEnhancement" is set and the firmware's
// capability report offers factory calibration.
#define FACT_CAL_RECORD_COUNT 10
// Calibration states, with the system time of the last change.
#define FACT_CAL_STATE_LOADED 0     // records loaded from a valid file
#define FACT_CAL_STATE_INVALID 1    // fresh records failed the checks when the file was to be written
#define FACT_CAL_STATE_REFRESH 2    // records missing or stale: a fetch is due
#define FACT_CAL_STATE_FETCHING 3   // fetch posted to the control thread
#define FACT_CAL_STATE_COLLECTED 4  // all keys fetched; file write posted
#define FACT_CAL_STATE_WRITTEN 5    // file write under way
// The count of keys after a fetch that met a key no record maps to.
#define FACT_CAL_CURSOR_ENDED 99
// The driver-wide calibration state: the count of keys fetched or loaded (the fetch walks on from it),
// the address, chip id, flag and time stamp the file carries, and the state with its system time.
typedef struct _FACT_CAL_STORE {
    UCHAR Count;
    UCHAR MacAddress[6];
    UCHAR State;
    LONGLONG StateTime;
    ULONG ChipId;
    ULONG Flag;
    LONGLONG TimeStamp;
} FACT_CAL_STORE;
extern FACT_CAL_STORE g_FactCalStore;
// The driver-wide ring of factory calibration records the firmware handed over: band (0 or 1), key
// (the index), the entry count of the first piece, the valid flag, the 25-entry table (16 bytes each;
// the second u32 of an entry is the size of its data), and the data collected so far.
#define FACT_CAL_ENTRY_TABLE 400
#define FACT_CAL_ENTRY_SIZE 16
#define FACT_CAL_DATA_MAX 4500
typedef struct _FACT_CAL_RECORD {
    UCHAR Band;
    ULONG Key;
    UCHAR EntryCount;
    UCHAR Valid;
    UCHAR Entries[FACT_CAL_ENTRY_TABLE];
    ULONG DataLength;
    UCHAR Data[FACT_CAL_DATA_MAX];
} FACT_CAL_RECORD;
typedef struct _FACT_CAL_RING {
    FACT_CAL_RECORD Records[FACT_CAL_RECORD_COUNT];
    UCHAR Next;  // the slot the next record fills, modulo 10
} FACT_CAL_RING;
extern FACT_CAL_RING g_FactCalRing;
// Stores one piece: continuation 0 starts the next slot's record (entry count = length / 16, the
// entry table from the piece), continuation 1 appends to its data; the last piece makes the record
// valid and moves on to the next slot. A band of 2 or more is ignored; another continuation, or
// data beyond the record, gives 0xC0000001 and stores nothing.
NTSTATUS factCalAddData(ULONG continuation, UCHAR band, ULONG key, const UCHAR* data, ULONG length, UCHAR last);
// The ring slot of the valid record of this band and key, 255 when none (band 2 or more: none).
UCHAR factCalFindRecord(UCHAR band, ULONG key);
// Empties the ring.
VOID factCalClear();
// TRUE when the records held may be used on this adapter: taken for its chip family, not older than
// 7 days (and not from the future), and one valid record per calibration key of the chip, in order.
BOOLEAN isLegalData(PMP_ADAPTER adapter);

// The runtime calibration file "qzlRunTimeData.bin" (in the drivers folder of the system root).
// The reader loads it at bring-up: the records when the file is whole and passes the checks (state 0),
// otherwise an empty ring and a fetch due (state 2). The writer stores the collected records.
#define FACT_CAL_FILE_NAME "qzlRunTimeData.bin"
#define FACT_CAL_FILE_PATH "\\SystemRoot\\System32\\drivers\\qzlRunTimeData.bin"
void readFactlCalFile(PMP_ADAPTER adapter);
NTSTATUS writeFactCalfile(PMP_ADAPTER adapter);
// Keys 100-199: band 0, index key - 100; keys 200-600: band 1, index key - 200; other keys refused.
BOOLEAN factCalKeyToBandIndex(ULONG key, PUCHAR band, PULONG index);

// The calibration commands, unified command 0x7C (1424-byte payload; the flag command 12 bytes).
#define UNI_CMD_ID_FACT_CAL 0x7C
#define FACT_CAL_CMD_PAYLOAD_SIZE 1424
#define FACT_CAL_CMD_PIECE_MAX 1400
#define FACT_CAL_FLAG_PAYLOAD_SIZE 12
// Asks the firmware for one record and waits for its last piece (band 0 or 1 only; the send's result
// is not looked at): 0, or 0xC0000001 when the payload cannot be allocated.
NTSTATUS QzCmdFactCalGet(PMP_ADAPTER adapter, UCHAR band, ULONG key);
// Pushes one stored record back to the firmware: band 0 or 1, else 0xC0000001.
NTSTATUS QzCmdFactCalSet(PMP_ADAPTER adapter, UCHAR band, ULONG key);
// Sends the record's entry table, then its data in pieces of at most 1400 bytes that never span two
// entries, then the last-piece mark: 0, or 0xC0000001 when no valid record matches or no payload.
NTSTATUS ProcessFactCalPowerOnData(PMP_ADAPTER adapter, UCHAR band, ULONG key);
// Tells the firmware whether stored factory calibration is in use: the send's status.
NTSTATUS QzCmdFactCalUpdateFlag(PMP_ADAPTER adapter, UCHAR flag);

// ---- link parameters ---------------------------------------------------------------------------------------
// Removes from a peer's rate list (in place; `count` updated) every rate the adapter does not use in its
// current mode: only the four CCK rates for port 0 in PHY_11B, or for an ad hoc network without OFDM on a
// 2.4 GHz channel; otherwise the twelve rates 2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108 (500 kb/s). The
// basic-rate mark (bit 7) of a kept rate is kept.
VOID KOVAFilterSupportedRates(PMP_ADAPTER adapter, PUCHAR rates, PUCHAR count);

// ---- statistics queries ---------------------------------------------------------------------------------
// Each asks the firmware to refresh one of the adapter's statistics records and waits for its answer
// event (flags 13; 5 for the WLAN information); the answer's handler stores it. All need the port's own station entry (its
// station-record index goes into the payload): 0xC0000001 without adapter, port or entry, else the
// send call's status.
// Station statistics, command 0x85 (set), 28 bytes: u8 station-record index, u8 0, u16 0, the
// entry's address at 4, u8 kind at 10; answered by event 0x21. The kind is also kept as the
// driver-wide reset request the answer's handler reads (kind 1 asks for the counters to be reset).
#define STA_INFO_QUERY_SIZE 28
NTSTATUS QzCmdGetStaInfo(PMP_ADAPTER adapter, PMP_PORT port, UCHAR first, UCHAR second, UCHAR kind);
// MIB counters, command 0xCE (set), 236 zero bytes; answered by event 0xCE.
#define MIB_INFO_QUERY_SIZE 236
NTSTATUS QzCmdGetMIBInfo(PMP_ADAPTER adapter, PMP_PORT port);
// Hardware WLAN information, command 0xCD (set): the caller's 160-byte buffer sent with the u32
// station-record index at 0 and byte 140 cleared; answered by event 0xCD.
#define HW_WLAN_INFO_QUERY_SIZE 160
NTSTATUS QzCmdGetHwWlanInfo(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer);
