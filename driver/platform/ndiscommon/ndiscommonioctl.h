// Private control: the vendor control tool's private requests on the control device, their four OID
// tables and record rules, and the firmware events that complete the requests parked for an answer.
#pragma once

#include "kshim/nt_types.h"
#include "kshim/wdf.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// The one device-control code of the control device (the NDIS global-statistics query code); the first
// four input bytes carry the private OID.
#define PRIVATE_IOCTL_CODE 0x00170002u
#define PRIVATE_OID_INPUT_SIZE 4

// ---- dispatch ----------------------------------------------------------------------------------------------
// A private request handler: the record is the request's output buffer, read for parameters and written
// with results in place; bytes written and bytes needed are the request's counters.
typedef NTSTATUS PRIVATE_OID_HANDLER(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR record, ULONG recordLength,
                                     PULONG bytesWritten, PULONG bytesNeeded);
typedef PRIVATE_OID_HANDLER* PPRIVATE_OID_HANDLER;

#pragma pack(push, 1)
typedef struct _PRIVATE_OID_ENTRY {
    ULONG Oid;
    PPRIVATE_OID_HANDLER Handler;
} PRIVATE_OID_ENTRY, *PPRIVATE_OID_ENTRY;
#pragma pack(pop)
static_assert(sizeof(PRIVATE_OID_ENTRY) == 12, "a private OID row is 12 bytes");

// Rows of the four tables, searched in this order.
#define PRIVATE_OID_TABLE1_ROWS 51
#define PRIVATE_OID_TABLE2_ROWS 38
#define PRIVATE_OID_TABLE3_ROWS 1
#define PRIVATE_OID_TABLE4_ROWS 2

// Runs the handler of every row of the four tables whose OID is `oid` and returns the last handler's
// status; 0xC0000002 when no row holds the OID. While the adapter cannot take requests (no adapter, a
// wrong signature, bring-up not finished, halting, surprise-removed or shut down) the answer is
// 0x80000005 with both counters 0. Stamps the adapter's last-request time (ms) before the handlers run.
NTSTATUS NdisCommonProcessIOCTL(PMP_ADAPTER adapter, WDFREQUEST request, ULONG oid, PVOID buffer, ULONG inputLength,
                                ULONG outputLength, PULONG bytesWritten, PULONG bytesNeeded);

// Handles one request of the control device's queue: checks the code and the input, runs the dispatch
// on the output buffer, and completes the request unless a handler parked it.
void NdisCommonIoctlDeviceControl(PMP_ADAPTER adapter, WDFREQUEST request, ULONG ioControlCode);

// ---- record rules --------------------------------------------------------------------------------------------
// How a handler checks its record: the kind of check, and flags of its answer.
#define OID_RECORD_NONE 0x00u        // no record: both counters stay 0
#define OID_RECORD_AT_LEAST 0x01u    // at least the record size
#define OID_RECORD_EXACT 0x02u       // exactly the record size
#define OID_RECORD_REPORT 0x03u      // a report that checks the length itself
#define OID_RECORD_KIND_MASK 0x0Fu
#define OID_ANSWER_TOO_SMALL 0x10u   // a short record answers 0xC0000023 instead of 0x80000005
#define OID_COUNT_FULL_LENGTH 0x20u  // the counters take the whole record length
#define OID_NO_COUNTERS 0x40u        // the counters stay 0 even when the record passes
#define OID_SIZE_BY_GENERATION 0x80u // the size given is the older chips'; the third generation needs 48
#define OID_SIZE_THIRD_GENERATION 48u

// Checks a record against the rule and size of its OID and sets the counters as the rule says:
// 0 when the record passes; 0x80000005 (or 0xC0000023) with bytes written 0 and bytes needed the size
// when it is too short or, for an exact rule, not exactly the size.
NTSTATUS PrivateOidCheckRecord(PMP_ADAPTER adapter, ULONG rule, ULONG size, ULONG recordLength, PULONG bytesWritten,
                               PULONG bytesNeeded);

// ---- the country record (at least 772 bytes) ---------------------------------------------------------------
// u32 operation; u16 country (first letter in the high byte) at 4; the power-limit channel at 8, the
// rate-group text at 12 and the row answer at 212 (200 bytes each); the channel numbers at 412, the
// change-allowed byte at 530, the 6 GHz-off byte at 531, a u16 per channel (its flags) from 532, the
// channel count at 768. The 6 GHz country list (selector, count, countries) is answered from byte 8.
#define COUNTRY_RECORD_SIZE 772
#define COUNTRY_RECORD_QUERY 12
#define COUNTRY_RECORD_ANSWER 212
#define COUNTRY_RECORD_TEXT 200
#define COUNTRY_RECORD_CHANNEL_LIST 412
#define COUNTRY_RECORD_CHANNELS 118
#define COUNTRY_RECORD_CHANGE_ALLOWED 530
#define COUNTRY_RECORD_6G_OFF 531
#define COUNTRY_RECORD_CHANNEL_FLAGS 532
#define COUNTRY_RECORD_CHANNEL_WORDS 117
#define COUNTRY_RECORD_COUNT 768
#define COUNTRY_RECORD_6G_LIST 8

// ---- the chip's records -------------------------------------------------------------------------------------
// A register and its value: the record of the register requests and, unchanged, the payload of the
// firmware's register-access command.
#pragma pack(push, 1)
typedef struct _CR_ACCESS_PARAM {
    ULONG Address;
    ULONG Value;
} CR_ACCESS_PARAM, *PCR_ACCESS_PARAM;
#pragma pack(pop)
static_assert(sizeof(CR_ACCESS_PARAM) == 8, "a register record is 8 bytes");

// The indexed chip table's record (at least 40 bytes): window base, window register, the entry's
// address, the u64 entry-valid flag and the entry index (input).
#define WTBL_INFO_RECORD_SIZE 40
#define WTBL_INFO_WINDOW_BASE 0
#define WTBL_INFO_WINDOW_REGISTER 4
#define WTBL_INFO_ENTRY_ADDRESS 8
#define WTBL_INFO_VALID 16
#define WTBL_INFO_INDEX 24

// The firmware time-stamp record: 15 bytes of the time stamp from byte 17 of a 100-byte record.
#define FW_VERSION_RECORD_SIZE 100
#define FW_VERSION_TEXT_OFFSET 17
#define FW_VERSION_TEXT_BYTES 15

// The Bluetooth power table (13 values of 8 bytes) and the efuse record.
#define BT_POWER_RECORD_SIZE 104
#define EFUSE_RECORD_SIZE 32

// The tool's 8-byte value is kept for the life of the driver; its unload clears it.
VOID PrivateOidResetToolValue();

// ---- SER control codes -------------------------------------------------------------------------------------------
// Turns a SER control code into its firmware SER command, or (code 488) into a full firmware recovery
// on the control thread; codes without an action do nothing. Always 0.
NTSTATUS QzlOidSetSer(PMP_ADAPTER adapter, ULONG code);
// Stores the tool's "LPSupportNonMS" (a 4-byte value, else 0x80000005) in the device configuration for
// the next start; the running adapter keeps its value.
NTSTATUS ProcessOIDNonMS(PMP_ADAPTER adapter, ULONG valueLength, const void* value);

// ---- ports ---------------------------------------------------------------------------------------------------------
// TRUE when no active port is connected, connecting or running a group owner.
BOOLEAN IsAllPortIdle(PMP_ADAPTER adapter);

// ---- the handlers ------------------------------------------------------------------------------------------------
PRIVATE_OID_HANDLER FuncGetCr;
PRIVATE_OID_HANDLER FuncSetCr;
PRIVATE_OID_HANDLER FuncSetIoMode;
PRIVATE_OID_HANDLER FuncGetStaInfo;
PRIVATE_OID_HANDLER FuncCoexCtrl;
PRIVATE_OID_HANDLER FuncFWVer;
PRIVATE_OID_HANDLER FuncSetFwLog;
PRIVATE_OID_HANDLER FuncGetScratchValue;
PRIVATE_OID_HANDLER FuncSetScratchValue;
PRIVATE_OID_HANDLER FuncGetTxStat;
PRIVATE_OID_HANDLER FuncSetCoextp;
PRIVATE_OID_HANDLER FuncGetCoextp;
PRIVATE_OID_HANDLER FuncSwDebug;
PRIVATE_OID_HANDLER FuncGetPCIeCS;
PRIVATE_OID_HANDLER FuncSetPCIeCS;
PRIVATE_OID_HANDLER FuncSetChip;
PRIVATE_OID_HANDLER FuncGetChip;
PRIVATE_OID_HANDLER FuncDynamicDtim;
PRIVATE_OID_HANDLER FuncTpTestMode;
PRIVATE_OID_HANDLER FuncResetDefaul;
PRIVATE_OID_HANDLER FuncSetBcc;
PRIVATE_OID_HANDLER FuncTwtTest;
PRIVATE_OID_HANDLER FuncWaitFwAnswer;
PRIVATE_OID_HANDLER FuncSetReassociate;
PRIVATE_OID_HANDLER FuncSetAssociate;
PRIVATE_OID_HANDLER FuncSetAxBaSize;
PRIVATE_OID_HANDLER FuncSetMbo;
// The MBO record of the tool (at least 7 bytes): 1 clear, 2 add a non-preferred channel {channel,
// preference, operating class, reason}, 3 preferred BSSID, 4 WNM notification to the given access point.
VOID QzlOidSetMBOParameter(PMP_ADAPTER adapter, const UCHAR* record);
PRIVATE_OID_HANDLER FuncSetSer;
PRIVATE_OID_HANDLER FuncSetSrEnable;
PRIVATE_OID_HANDLER FuncGetSrInfo15;
PRIVATE_OID_HANDLER FuncGetSrInfo18;
PRIVATE_OID_HANDLER FuncSetUapsd;
PRIVATE_OID_HANDLER FuncSetPwrSave;
PRIVATE_OID_HANDLER FuncSetPsMode;
PRIVATE_OID_HANDLER FuncEfuse;
PRIVATE_OID_HANDLER FuncListen6GAP;
PRIVATE_OID_HANDLER FuncGetWtblInfo;
PRIVATE_OID_HANDLER FuncGetReservedByte;
PRIVATE_OID_HANDLER FunSetRadarDetectMode;
PRIVATE_OID_HANDLER FuncSetRadarTest;
PRIVATE_OID_HANDLER FuncSetReserved;
PRIVATE_OID_HANDLER FuncBFProfile;
PRIVATE_OID_HANDLER FuncGetBFProfileData;
PRIVATE_OID_HANDLER FuncGetBFProfileTag;
PRIVATE_OID_HANDLER FuncGetStaStat;
PRIVATE_OID_HANDLER FuncSetPpControl;
PRIVATE_OID_HANDLER FuncGetRssi;
PRIVATE_OID_HANDLER FuncGetDebugSopInfo;
PRIVATE_OID_HANDLER FuncSetYb;
PRIVATE_OID_HANDLER FuncSetScanNoAp;
PRIVATE_OID_HANDLER FuncSetBtL0p4RecoverState;
PRIVATE_OID_HANDLER FuncGetWfdInfo;
PRIVATE_OID_HANDLER FuncGetPlePseWfdmaInfo;
PRIVATE_OID_HANDLER FuncCountry;
PRIVATE_OID_HANDLER FuncRf;
PRIVATE_OID_HANDLER FuncBIOS_Setting;
PRIVATE_OID_HANDLER FuncTRx_Setting;
PRIVATE_OID_HANDLER FuncGetSarAcpiTable;
PRIVATE_OID_HANDLER FuncGetTxHangCounter;
PRIVATE_OID_HANDLER FuncSniffer;
PRIVATE_OID_HANDLER FuncShowDebugInfo;
PRIVATE_OID_HANDLER FuncSetIcs;
PRIVATE_OID_HANDLER FuncGetMacAdd;
PRIVATE_OID_HANDLER FuncSetLpSupportNonMs;
PRIVATE_OID_HANDLER FuncSetReg;
PRIVATE_OID_HANDLER FuncGetReg;
PRIVATE_OID_HANDLER FuncGetFwVer;
PRIVATE_OID_HANDLER FuncGetBTPowerTable;
PRIVATE_OID_HANDLER FuncGenSwitchChk;
PRIVATE_OID_HANDLER FuncGetGoSupportCH;
PRIVATE_OID_HANDLER FuncSetGoPreferredCH;
PRIVATE_OID_HANDLER FuncResetGoPreferredCH;
PRIVATE_OID_HANDLER FuncSetGoOperationCH;
PRIVATE_OID_HANDLER FuncSetScanFilter;
PRIVATE_OID_HANDLER FuncResetScanFilter;
PRIVATE_OID_HANDLER FuncEnableGoShow;
PRIVATE_OID_HANDLER FuncDisableGoShow;
PRIVATE_OID_HANDLER FuncSetGoPreferredCHPhymode;
PRIVATE_OID_HANDLER FuncResetGoPreferredCHPhymode;
PRIVATE_OID_HANDLER FuncGetGoPreferredCHPhymode;
PRIVATE_OID_HANDLER FuncSetLegacyAndP2PScanCH;
PRIVATE_OID_HANDLER FuncResetLegacyAndP2PScanCH;
PRIVATE_OID_HANDLER FuncSetGoPreferredBand5G;
PRIVATE_OID_HANDLER FuncPciePmControl;
PRIVATE_OID_HANDLER FuncSetRadio;
PRIVATE_OID_HANDLER FuncSetFixedRate;
PRIVATE_OID_HANDLER FuncGetDmaqInfo;
PRIVATE_OID_HANDLER FuncD3PlatformInfo;
PRIVATE_OID_HANDLER FuncSetLog2Air;
PRIVATE_OID_HANDLER FuncVerifSysRcvy;
PRIVATE_OID_HANDLER FuncGetLinkStatus;
PRIVATE_OID_HANDLER FuncGetStartTimeInfo;

// Rate lists of the transmit statistics record: 1, 2, 5, 11 at offsets 0-3; 48, 24, 12, 6 at 8-11 and
// 54, 36, 18, 9 at 12-15.
#define PRIVATE_RATE_RECORD_SIZE 16
void NdisGetCCKRates(PUCHAR rateRecord);
void NdisGetOFDMRates(PUCHAR rateRecord);

// Switches dynamic ICS logging on or off (both logs on and the dynamic switch off, or both logs off and
// the logger stopped when nothing else logs) and sends the ICS command (mode 2, both logs, `second` as
// its value); the command's status.
NTSTATUS setDynamicICS(PMP_ADAPTER adapter, UCHAR on, UCHAR second);

// ---- RF test, SAR and the Wi-Fi Direct report ---------------------------------------------------------------
// Scans for one SSID (at most 32 bytes) on the band the selector names (1 2.4 GHz, 2 5 GHz, 3 the
// neighbour channels, else all), up to four times within one wait budget of 100 x 100 ms, and returns
// the index of the network in the BSS table sorted by signal, or -1.
LONG ScanAndGetTableSsid(PMP_ADAPTER adapter, UCHAR band, const UCHAR* ssid, UCHAR ssidLength);
// The private SAR request on its 368-byte record: u32 selector; a method's answer goes into the record
// (revision flag at 4, length at 8, data at 12, table count less one at 340), selector 4 reads the SAR
// sensor's state, 7 opens the sensor; the adapter's SAR tables stay as they are.
NTSTATUS FuncBiosSar(PMP_ADAPTER adapter, PUCHAR record);
// The Wi-Fi Direct ports as text: lines that do not fit are left out and the start of the text then
// says so (0xC0000023); bytes written and needed are always set.
NTSTATUS NdisCommonWfdInfoReport(PMP_ADAPTER adapter, PUCHAR buffer, ULONG bufferLength, PULONG bytesWritten,
                                 PULONG bytesNeeded);

// ---- parked requests -------------------------------------------------------------------------------------------
// Parks a request on the adapter's pending list until a firmware event answers it: STATUS_PENDING, or
// 0xC000009A when no entry can be allocated (nothing is parked then).
NTSTATUS QZCxChainPendingRequest(PMP_ADAPTER adapter, WDFREQUEST request);

// ---- firmware answers ------------------------------------------------------------------------------------------
// Each receives the event view of the firmware event layer (header at offset 16, payload at 28) and
// completes the oldest parked request with the answer, copying no more than its output buffer holds.
#define ACCESS_REG_EVENT_LENGTH 20   // header and {u32 address, u32 value}
#define COEX_CTRL_RECORD_SIZE 464
#define COEX_CTRL_EVENT_LENGTH 476
#define CHIP_CONFIG_RECORD_SIZE 328
VOID ProcessAccessReg(PMP_ADAPTER adapter, PUCHAR eventView);   // event 0x05
VOID ProcessGetChipReq(PMP_ADAPTER adapter, PUCHAR eventView);  // event 0x44
VOID ProcessCoexCtrl(PMP_ADAPTER adapter, PUCHAR eventView);    // event 0x7C
// Extended event 0xED, id 0x35: body byte 0 is the subtype (16 profile tag, 17 profile data). Each
// keeps the event's body in the adapter's copy (zero-filled past a short body).
#define BF_PROFILE_SUBTYPE_TAG 16
#define BF_PROFILE_SUBTYPE_DATA 17
VOID ProcessBFProfileData(PMP_ADAPTER adapter, PUCHAR eventView);
VOID ProcessBFProfileTag(PMP_ADAPTER adapter, PUCHAR eventView);

// ---- statistics records and text reports (ndiscommonioctl_report, ndiscommonioctl_bfprofile) -----------------
// The transmit vector of the last transmitted frame as the firmware reports it; unset while W0 is
// 0xFFFFFFFF. Its fields lie where the chip generation puts them.
typedef struct _LAST_TX_VECTOR {
    ULONG Word[3];
} LAST_TX_VECTOR, *PLAST_TX_VECTOR;
#define LAST_TX_VECTOR_UNSET 0xFFFFFFFFu

// The rate-adaptation state of the station statistics: the rate table (u16 entries in the
// generation's layout: rate code, PHY mode, streams minus one, STBC), the current entry, the
// bandwidth and the entries shown one bandwidth step lower.
#define RA_RATE_ENTRIES 8
typedef struct _RA_RATE_INFO {
    UCHAR RaFlag;
    UCHAR LdpcSelector;
    UCHAR LdpcWhenSelected;    // the LDPC flag used while the selector is nonzero
    UCHAR LdpcWhenNotSelected; // and while it is zero
    UCHAR CurrentRateIndex;    // 0 to 7
    USHORT RateTable[RA_RATE_ENTRIES];
    UCHAR BwDownIndex;         // entries above this index go one bandwidth step lower
    UCHAR Bandwidth;           // 0 20, 1 40, 2 80, 3 160 or 80+80 MHz
    UCHAR ShortGi[4];          // per bandwidth
} RA_RATE_INFO, *PRA_RATE_INFO;

// The station statistics as the reports read them, taken from the record the statistics event
// left in the adapter (the older chip's, the second or the third generation's layout).
#define STA_STAT_AGG_BUCKETS 16
typedef struct _STA_STAT_BAND_RECORD {
    ULONG RxSuccess;
    ULONG RxCrcError;
    ULONG RxDropFifoFull;
    ULONG AggCount[STA_STAT_AGG_BUCKETS];  // 0-7 transmit, 8-15 receive (third generation)
} STA_STAT_BAND_RECORD;
typedef struct _STA_STATISTICS_BLOCK {
    UCHAR Temperature;
    UCHAR InstantPer;          // rate 1, percent
    UCHAR BeaconRssi;          // raw
    ULONG LinkSpeed;           // raw
    ULONG TxTotal;
    ULONG TxFail;
    ULONG Rate1Tx;
    ULONG Rate1Fail;
    UCHAR RateTableIndex;
    UCHAR TrainValid;          // 0xFF: no training
    UCHAR TrainUpFrom, TrainUpTo, TrainDownFrom, TrainDownTo;
    UCHAR ForceTxStream;
    UCHAR ForceSeOff;
    ULONG RunningCount;
    UCHAR RaStatus;            // low 7 bits
    UCHAR MaxAf, SpeIdx, Cbrn;
    RA_RATE_INFO Ra;
    LAST_TX_VECTOR TxVector[2];  // per band on the third generation; [0] otherwise
    UCHAR TxRespRssi[2];         // raw, chains 0 and 1
    UCHAR AggMode;               // 0 transmit, 1 transmit and receive, other receive
    UCHAR AggBound[15];          // the histogram's range bounds
    USHORT AggCount[STA_STAT_AGG_BUCKETS];
    // Receive counters summed over the bands, and their error rates in thousandths (from the sums,
    // and from the last event's own counters).
    ULONG RxSuccess;
    ULONG RxCrcError;
    ULONG RxDropFifoFull;
    ULONG RxPer;
    ULONG RxInstantPer;
    // Third generation: per band the instant receive counters {success, CRC errors} and the band's
    // record.
    ULONG BandInstant[2][2];
    STA_STAT_BAND_RECORD Band[2];
    ULONG TxReportWord52;
    ULONG TxReportWord64;
} STA_STATISTICS_BLOCK, *PSTA_STATISTICS_BLOCK;

// Reads the adapter's station statistics in the chip generation's layout.
VOID NdisCommonReadStaStatistics(PMP_ADAPTER adapter, PSTA_STATISTICS_BLOCK block);

// The line writer's limits: one formatted line of a report, and the error of a line that did not
// fit is STATUS_BUFFER_TOO_SMALL (the lines before it stay).
#define REPORT_LINE_SIZE 256

// The OFDM rate name of a 4-bit SIGNAL RATE code ("6M" .. "54M"; "N/A" for other codes).
PCSTR GetOfdmRateName(ULONG rateCode);
// Appends the eight "Rate index" lines of the rate-adaptation table; 0 or 0xC0000023 with the
// remaining count and the position at the end of the last line that fitted.
NTSTATUS print_driver_tx_rate_info(PMP_ADAPTER adapter, const RA_RATE_INFO* ra, PCHAR buffer, PULONG remaining,
                                   PULONG position);
// Appends the "Last TX Rate" line and, for a set vector, the "Chip Out TX Power" line.
NTSTATUS print_driver_tx_vector_info(PMP_ADAPTER adapter, const LAST_TX_VECTOR* vector, PCHAR buffer,
                                     PULONG remaining, PULONG position);

// The station statistics text reports (the older and second generation's, and the third
// generation's): 0, 0xC0000023 (the lines that fitted and a zero byte stay; the counters are not
// set), or 0xC0000001 (third generation: no station entry; nothing written).
NTSTATUS NdisCommonShowStaStatistics(PMP_ADAPTER adapter, PCHAR buffer, ULONG length, PULONG bytesWritten,
                                     PULONG bytesNeeded);
NTSTATUS arvel3x_show_stat_info(PMP_ADAPTER adapter, PCHAR buffer, ULONG length, PULONG bytesWritten,
                                PULONG bytesNeeded);

// The transmit statistics record (68 bytes, little-endian): fills it for the port from the three
// firmware queries' answers, its counters as differences to the previous request.
#pragma pack(push, 1)
typedef struct _TX_STATISTICS_RECORD {
    UCHAR Valid;              // 1 when filled; 0 while port 0's link is down
    UCHAR TxFailPercent;
    UCHAR RxPerPercent;
    UCHAR Streams;            // of the current rate-adaptation entry
    LONG Rssi[2];             // chains 0 and 1 of the port
    USHORT LinkSpeed;
    USHORT LastRxRate;        // Mbps for CCK and OFDM, else the rate code
    UCHAR RateCodes[10];      // the current entry's rate code
    UCHAR Reserved[2];
    ULONG PhyMode;            // of the current entry
    ULONG TxTotal;            // the counters from here on: differences to the previous request
    ULONG MibWord2;
    ULONG DriverTxPackets;
    ULONG DriverRxPackets;
    ULONG TxFail;
    ULONG MibWords4And6;
    ULONG MibWords2To6;
    ULONG TxReportWord52;
    ULONG TxReportWord64;
} TX_STATISTICS_RECORD, *PTX_STATISTICS_RECORD;
#pragma pack(pop)
static_assert(sizeof(TX_STATISTICS_RECORD) == 68, "the transmit statistics record is 68 bytes");
NTSTATUS NdisCommonGetTxStatistics(PMP_ADAPTER adapter, PUCHAR record, PMP_PORT port);
// The link and rate status record (96 bytes): 0, or 0xC0000001 while the adapter halts (the record
// is left as it was).
#pragma pack(push, 1)
typedef struct _LINK_RATE_STATUS {
    ULONG Streams;
    ULONG RateCode;
    ULONG Bandwidth;
    ULONG GuardInterval;      // bits 15-16 of vector word N0
    ULONG PhyMode;
    LONG Rssi[4];             // per receive chain, dBm
    ULONG RxPackets;          // since the previous statistics request
    ULONG64 TxLinkSpeed;      // 500 kbit/s units / 2
    ULONG RxLinkSpeed;
    UCHAR Reserved[44];
} LINK_RATE_STATUS, *PLINK_RATE_STATUS;
#pragma pack(pop)
static_assert(sizeof(LINK_RATE_STATUS) == 96, "the link status record is 96 bytes");
NTSTATUS NdisCommonGetLinkStatus(PMP_ADAPTER adapter, PUCHAR record);

// The beamforming profile reports of the stored profile data and tag: 0 or 0xC0000023; each ends
// its text with a zero byte inside the buffer.
NTSTATUS NdisCommonShowBfProfileData(PMP_ADAPTER adapter, PCHAR buffer, ULONG length);
NTSTATUS NdisCommonShowBfProfileTag(PMP_ADAPTER adapter, PCHAR buffer, ULONG length);
