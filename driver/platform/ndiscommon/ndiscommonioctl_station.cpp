// Private requests for protocol tests of the station port: its U-APSD flags, and the radar-detection
// switches sent to the firmware through its register-access command.
#include "Common/fwsettings.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// U-APSD byte: bit 0 asks for U-APSD, bits 1-4 the BE, BK, VI, VO flags, bits 5-6 the maximum
// service period.
constexpr UCHAR kUapsdRequested = 0x01;
constexpr UCHAR kUapsdAcShift = 1;
constexpr UCHAR kUapsdMaxSpShift = 5;
constexpr ULONG kHlkUapsd = 0x80u;  // "Hlk_feature_optional" bit 7
constexpr ULONG kSigmaUapsd = 0x02u;  // "SigmaEn" bit 1

// The radar blocks go out as the register-access command, set, without an answer.
constexpr ULONG kRadarBlockSize = 8;
constexpr UCHAR kRadarDetectMode = 2;
constexpr UCHAR kRadarTest = 3;
constexpr ULONG kRadarModeOffset = 4;  // the mode's byte in the detect-mode record

NTSTATUS SendRadarBlock(PMP_ADAPTER adapter, UCHAR kind, UCHAR second, UCHAR third, UCHAR fourth)
{
    PUCHAR block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&block), kRadarBlockSize, TAG_ZVA0))) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    block[0] = kind;
    block[1] = second;
    block[2] = third;
    block[3] = fourth;
    (void)FwSettingSendPort0(adapter, FW_CMD_ID_REGISTER_ACCESS, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_OPTION_NO_ANSWER,
                             block, static_cast<USHORT>(kRadarBlockSize));
    PlatformFreeMemory(block, kRadarBlockSize);
    return STATUS_SUCCESS;
}

ULONG FollowBit(ULONG word, ULONG bit, bool on)
{
    return on ? (word | bit) : (word & ~bit);
}

}  // namespace

NTSTATUS FuncSetUapsd(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                      PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR flags = record[0];
    bool anyAc = false;
    for (ULONG ac = 0; ac < 4; ++ac) {
        port0->UapsdAc[ac] = static_cast<UCHAR>((flags >> (kUapsdAcShift + ac)) & 1);
        anyAc = anyAc || port0->UapsdAc[ac] != 0;
    }
    port0->UapsdMaxSp = static_cast<UCHAR>((flags >> kUapsdMaxSpShift) & 0x3);
    const bool capable = (flags & kUapsdRequested) != 0 && anyAc;
    port0->UapsdEnable = capable ? 1 : 0;
    REGISTRY_BLOCK& config = adapter->RegistryBlock;
    // The running threads read the feature word meanwhile: its bit changes in one atomic step.
    if (capable) {
        SetBitsOnce(config.Hlk_feature_optional, kHlkUapsd);
    } else {
        ClearBitsOnce(config.Hlk_feature_optional, kHlkUapsd);
    }
    config.SigmaEn = FollowBit(config.SigmaEn, kSigmaUapsd, capable);
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetReservedByte(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                             PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    record[0] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS FunSetRadarDetectMode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength,
                               PULONG bytesWritten, PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kRadarBlockSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return SendRadarBlock(adapter, kRadarDetectMode, 0, 0, record[kRadarModeOffset]);
}

NTSTATUS FuncSetRadarTest(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 1, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR value = record[0];
    return SendRadarBlock(adapter, kRadarTest, value, value != 0 ? 1 : 0, 0);
}

NTSTATUS FuncSetReserved(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    // Accepted for the tool's older versions; nothing is kept.
    return PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 8, recordLength, bytesWritten, bytesNeeded);
}
