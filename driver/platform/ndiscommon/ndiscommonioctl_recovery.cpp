// Private requests of the recovery paths and their counters: the SER control codes, the recovery
// verification triggers, the chip dumps the tool asks for, the stored test values, the signal
// strength over the recent samples and the driver's start time.
#include <cstring>

#include "Common/common.h"
#include "Common/byteorder.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "hal/chips/chip_dump.h"
#include "hal/chips/qz3501.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/ndis6common.h"

namespace {

// ---- SER control codes ------------------------------------------------------------------------------------
typedef struct _SER_CODE_ROW {
    // This is the key that QzlOidSetSer compares with the requested code. The other three fields
    // go to QzCmdSerAction in the order they are declared.
    USHORT Code;
    UCHAR Action;
    UCHAR Parameter;
    UCHAR Extra;
} SER_CODE_ROW;

// Each code appears once and the lookup compares for equality, so the row order has no effect. In
// codes 201 to 206 the parameter is bit 0 plus one higher bit, for example 204 gives 17 = 16 + 1,
// and 207 sets all seven low bits (127). Code 488 must stay out of the table, because it is
// handled before the lookup.
constexpr SER_CODE_ROW kSerCodes[] = {
    {0, 1, 0, 0},     {1, 1, 1, 0},     {200, 2, 1, 0},   {201, 2, 3, 0},   {202, 2, 5, 0},   {203, 2, 9, 0},
    {204, 2, 17, 0},  {205, 2, 33, 0},  {206, 2, 65, 0},  {207, 2, 127, 0}, {300, 3, 2, 0},   {301, 3, 2, 1},
    {302, 3, 3, 0},   {303, 3, 3, 1},   {304, 3, 4, 0},   {305, 3, 4, 1},   {306, 3, 5, 0},   {307, 3, 5, 1},
    {308, 3, 6, 0},   {400, 4, 0, 0},   {401, 4, 1, 0},   {404, 4, 4, 0},   {405, 4, 5, 0},   {444, 4, 2, 0},
    {499, 4, 3, 0},   {956, 3, 0, 0},   {995, 3, 1, 0},
};
// The code that asks for a full firmware recovery on the control thread instead of a SER command.
constexpr ULONG kSerFullRecovery = 488;

// ---- recovery verification --------------------------------------------------------------------------------
constexpr ULONG kVerifyRegisterWrite = 0x7C009A00u;
constexpr ULONG kVerifyRegisterValue = 0x1002083Bu;
constexpr ULONG kVerifyRegisterRead = 0x7C00C000u;
// Both this code and kSerRecover must keep a row in kSerCodes, since FuncVerifSysRcvy sends them
// through QzlOidSetSer: 400 becomes action 4 with parameter 0, and 444 becomes action 4 with
// parameter 2.
constexpr ULONG kSerSimulatedAssert = 400;
constexpr ULONG kSerRecover = 444;
constexpr ULONG kRecoveryKindPldr = 4;  // platform-level reset after a driver-own failure
constexpr ULONG kStallReasonNone = 0;

// ---- start time ---------------------------------------------------------------------------------------------
constexpr ULONG kStartTimeRecordSize = 240;
constexpr ULONG kStartTimeBlockSize = 160;  // the time fields and the bytes kept after them

// ---- signal strength ----------------------------------------------------------------------------------------
constexpr ULONG kRssiRecordSize = 8;
constexpr ULONG kRssiMinSamples = 8;
// Start value for the search of the strongest sample. It has to lie below every real sample, which
// is negative in dBm; a start value of 0 would beat them all.
constexpr LONG kRssiFloor = -1000;

// Runs a dump with the chip in driver ownership (when it may sleep in firmware ownership) and the
// dump-in-progress byte set; the chip goes back to firmware ownership afterwards.
void RunOwnedDump(PMP_ADAPTER adapter, void (*dump)(PMP_ADAPTER adapter))
{
    // The mode is read once and kept, so that taking and returning the ownership stay paired even
    // if LowPowerMode changes while the dump runs.
    const bool lowPower = ReadOnce(adapter->LowPower.LowPowerMode) != 0;
    if (lowPower) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    // The byte is set only after ownership was requested and is cleared before ownership goes
    // back, so it covers just the dump itself. The dump is a plain function pointer, so a lambda
    // passed here cannot capture and gets the adapter as its argument.
    adapter->DumpInProgress = 1;
    dump(adapter);
    adapter->DumpInProgress = 0;
    if (lowPower) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
}

// Runs one dump slot of the chip; a slot the chip leaves empty gives one error line naming it.
template <typename Slot, typename... Args>
void RunDumpSlot(Slot slot, PCSTR name, Args... args)
{
    // Checking here lets a caller run several slots in a row: an empty one is logged and the next
    // still runs.
    if (slot == nullptr) {
        DUMP_ERROR("the chip has no %s", name);
        return;
    }
    (void)slot(args...);
}

}  // namespace

// ================================================================================================
// SER control codes
// ================================================================================================
NTSTATUS QzlOidSetSer(PMP_ADAPTER adapter, ULONG code)
{
    // This test comes before the table because 488 has no row there and would end in the warning
    // below. The recovery is only queued, so the returned success says nothing about its outcome.
    if (code == kSerFullRecovery) {
        (void)QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_FW_RECOVERY, nullptr, 0);
        return STATUS_SUCCESS;
    }
    for (const SER_CODE_ROW& row : kSerCodes) {
        if (row.Code == code) {
            (void)QzCmdSerAction(adapter, row.Action, row.Parameter, row.Extra);
            return STATUS_SUCCESS;
        }
    }
    // An unknown code is answered with success as well, so this trace line is the only sign that
    // no command was sent.
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "SER code %u has no action", static_cast<unsigned>(code));
    return STATUS_SUCCESS;
}

// ================================================================================================
// the non-Microsoft low-power setting
// ================================================================================================
NTSTATUS ProcessOIDNonMS(PMP_ADAPTER adapter, ULONG valueLength, const void* value)
{
    // The value must be exactly four bytes; a longer one is refused just like a shorter or a null
    // one, all with the same status.
    if (valueLength != sizeof(ULONG) || value == nullptr) {
        return STATUS_BUFFER_OVERFLOW;
    }
    ULONG setting;
    std::memcpy(&setting, value, sizeof(setting));
    return Ndis6CommonSetRegistryUlong(adapter, u"LPSupportNonMS", setting);
}

// The length check is left to ProcessOIDNonMS, so the two counters are not touched here, and the
// caller gets the status of the registry write.
NTSTATUS FuncSetLpSupportNonMs(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG, PULONG)
{
    return ProcessOIDNonMS(adapter, recordLength, record);
}

NTSTATUS FuncSetSer(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    // The code is read only when the record holds it; a passing record leaves the counters at 0.
    const NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, sizeof(ULONG),
                                                  recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The first four bytes are the code, low byte first: 90 01 00 00 reads as 0x190 = 400, which
    // selects the row with action 4 and parameter 0.
    return QzlOidSetSer(adapter, ReadLe32(record));
}

NTSTATUS FuncVerifSysRcvy(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    switch (ReadLe32(record)) {
    case 0: {
        // The ownership request has to come before the register accesses below, as the chip may be
        // asleep in firmware ownership.
        if (ReadOnce(adapter->LowPower.LowPowerMode) != 0) {
            (void)NdisCommonHifPmSetDriverOwn(adapter);
        }
        (void)HifIoWrite32(adapter, kVerifyRegisterWrite, kVerifyRegisterValue);
        // The value read is not reported; the read is made for the access alone.
        ULONG value = 0;
        (void)HifIoRead32(adapter, kVerifyRegisterRead, &value);
        return STATUS_SUCCESS;
    }
    case 1:
        return QzlOidSetSer(adapter, kSerRecover);
    case 2:
        (void)QzlOidSetSer(adapter, kSerSimulatedAssert);
        // The assert code goes out first and the recovery code second. QzlOidSetSer returns
        // success on every path, so dropping the first result loses nothing.
        return QzlOidSetSer(adapter, kSerRecover);
    case 3: {
        const ULONG kind = kRecoveryKindPldr;
        (void)QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_ERROR_RECOVERY, &kind, sizeof(kind));
        return STATUS_SUCCESS;
    }
    case 4:
        (void)PlatformIndicateFirmwareStalled(adapter, kStallReasonNone);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// ================================================================================================
// stored test values
// ================================================================================================
NTSTATUS FuncSetYb(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                   PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    (void)Ndis6CommonSetRegistryTestYBFlag(adapter, ReadLe32(record));
    // The result of the registry write is dropped, so success only means that the record had the
    // right length.
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetScanNoAp(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_EXACT, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The scan-done handling compares the value with 1; larger values keep meaning "not 1".
    const ULONG value = ReadLe32(record);
    // A bare cast would keep just the low byte, turning 257 into 1 and so switching the test on.
    // With the clamp 257 is stored as 255, which still differs from 1.
    WriteOnce(adapter->Mlme.Scan.ScanFindsNoAp, static_cast<UCHAR>(value > 0xFF ? 0xFF : value));
    return STATUS_SUCCESS;
}

// ================================================================================================
// chip dumps
// ================================================================================================
NTSTATUS FuncGetPlePseWfdmaInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG, PULONG, PULONG)
{
    RunOwnedDump(adapter, [](PMP_ADAPTER owned) {
        RunDumpSlot(owned->HalOps.DumpPPDebugCr, "DumpPPDebugCr", owned);
        RunDumpSlot(owned->HalOps.ShowPleInfo, "ShowPleInfo", owned, static_cast<UCHAR>(1));
        RunDumpSlot(owned->HalOps.ShowPseInfo, "ShowPseInfo", owned);
    });
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetDebugSopInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG, PULONG, PULONG)
{
    RunOwnedDump(adapter, [](PMP_ADAPTER owned) {
        // The generation is tested inside the dump, so the ownership change and the
        // dump-in-progress byte happen on other generations too, with nothing dumped in between.
        if (HalIsThirdGeneration(owned->DeviceId)) {
            (void)HalCallOptional(owned->HalOps.ShowDebugSopInfo, owned, static_cast<UCHAR>(1));
        }
    });
    return STATUS_SUCCESS;
}

NTSTATUS FuncShowDebugInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG, PULONG, PULONG)
{
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    if (generation != CHIP_GENERATION_SECOND && generation != CHIP_GENERATION_THIRD) {
        return STATUS_SUCCESS;
    }
    (void)HalCallOptional(adapter->HalOps.ShowDebugSopInfo, adapter, static_cast<UCHAR>(0));
    // These two functions are called directly and not through HalOps, so the generation test is
    // what keeps them off other chips. They run between the two ShowDebugSopInfo calls, which pass
    // 0 first and 1 last.
    if (generation == CHIP_GENERATION_SECOND) {
        qz3501_show_lowpower_info(adapter);
        qz3501_show_thermal_temperature(adapter);
    }
    (void)HalCallOptional(adapter->HalOps.ShowDebugSopInfo, adapter, static_cast<UCHAR>(1));
    return STATUS_SUCCESS;
}

// ================================================================================================
// counters
// ================================================================================================
NTSTATUS FuncGetRssi(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    PMP_PORT port0 = adapter->PortList[0];
    // The port and the link are tested before the record. Without a link even a short record gets
    // success, with the record and the counters left as they were.
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if ((ReadOnce(port0->ConnectionFlags) & PORT_STATUS_MEDIA_CONNECTED) == 0) {
        return STATUS_SUCCESS;  // no link: nothing to report
    }
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kRssiRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    ULONG span = adapter->RegistryBlock.GetRssiAvgCount;
    // Clamps the configured count to between kRssiMinSamples and RX_RSSI_SAMPLES: a setting of 3
    // gives 8, and a huge one cannot carry the loop index past RX_RSSI_SAMPLES.
    span = span < kRssiMinSamples ? kRssiMinSamples : (span > RX_RSSI_SAMPLES ? RX_RSSI_SAMPLES : span);
    const bool averaging = adapter->RegistryBlock.EnableGetRssiAvg == 1;
    LONG answer[2] = {0, 0};
    for (ULONG kind = 0; kind < 2; ++kind) {
        LONG sum = 0;
        LONG nonzero = 0;
        LONG strongest = kRssiFloor;
        for (ULONG i = 0; i < span; ++i) {
            const LONG sample = adapter->RssiSamples[i][kind];
            // A zero marks an entry without a sample. Counting it would pull the average towards 0
            // and would also win as the strongest value.
            if (sample == 0) {
                continue;
            }
            sum += sample;
            ++nonzero;
            strongest = sample > strongest ? sample : strongest;
        }
        if (nonzero != 0) {
            // For samples -60, 0 and -71 the average is -131 / 2 = -65, as integer division drops
            // the fraction towards zero, while the strongest is -60. The test above also prevents
            // a division by zero; with no samples the answer stays 0.
            answer[kind] = averaging ? sum / nonzero : strongest;
        }
    }
    // The two 32-bit answers fill exactly the eight bytes that the record check guaranteed.
    std::memcpy(record, answer, sizeof(answer));
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetStartTimeInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                              PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kStartTimeRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The local time the resources were allocated, as its eight fields; nothing else of the start is
    // kept, so the rest of the block reads as zero.
    TIME_FIELDS fields = {};
    LARGE_INTEGER allocated = adapter->ResourceAllocTime;
    RtlTimeToTimeFields(&allocated, &fields);
    static_assert(sizeof(fields) == 16, "eight 16-bit time fields");
    // The clearing must come before the copy, or it would wipe the time. Bytes 0 to 15 then hold
    // the fields and bytes 16 to 239 stay zero; anything past byte 240 of a longer record is left
    // alone.
    PlatformZeroMemory(record, kStartTimeRecordSize);
    std::memcpy(record, &fields, sizeof(fields));
    static_assert(kStartTimeBlockSize <= kStartTimeRecordSize, "the block fits the record");
    return STATUS_SUCCESS;
}
