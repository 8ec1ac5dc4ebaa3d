// Private requests of the rate, HE and throughput test settings: the HE configuration words and the
// port's rebuilt HE capability, spatial reuse, the PP control command and the throughput test mode.
#include <cstring>

#include "Common/fwsettings.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlme.h"
#include "Common/qzcmd.h"
#include "Common/rlm.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/trace.h"

namespace {

// "Config_11AX": the low four bits stay the driver's; bit 7 is the BCC switch; bit 31 is reported as
// bit 6 of "Hlk_feature_optional".
constexpr ULONG kConfig11AxKeptBits = 0xFu;
constexpr ULONG kConfig11AxLdpc = 0x80u;
constexpr ULONG kConfig11AxHlkSource = 0x80000000u;
constexpr ULONG kHlkHe = 0x40u;
constexpr ULONG kSigmaOn = 0x1u;
constexpr ULONG kBaSize11AxDefault = 0x00400040u;
// "Config_6G": bit 0 on; bits 4 to 6 the 6 GHz mode.
constexpr ULONG kConfig6GOn = 0x1u;
constexpr ULONG kConfig6GModeA = 0x10u;
constexpr ULONG kConfig6GModeB = 0x20u;
constexpr ULONG kConfig6GModeC = 0x40u;

constexpr ULONG kPpControlRecordSize = 20;
constexpr UCHAR kCmdPpControl = 0x2B;
constexpr UCHAR kOptionNoAnswer = 8;
constexpr ULONG kPpControlPayloadSize = 12;

ULONG RecordUlong(const UCHAR* record, ULONG offset)
{
    ULONG value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

void RebuildHeCapability(PMP_ADAPTER adapter)
{
    if (adapter->PortList[0] != nullptr) {
        (void)HeInitCtrl(adapter, adapter->PortList[0]);
    }
}

}  // namespace

NTSTATUS FuncResetDefaul(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 4, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    REGISTRY_BLOCK& config = adapter->RegistryBlock;
    config.SigmaEn |= kSigmaOn;
    config.Config_11AX = (RecordUlong(record, 0) & ~kConfig11AxKeptBits) | (config.Config_11AX & kConfig11AxKeptBits);
    config.Hlk_feature_optional = (config.Config_11AX & kConfig11AxHlkSource) != 0
                                      ? (config.Hlk_feature_optional | kHlkHe)
                                      : (config.Hlk_feature_optional & ~kHlkHe);
    config.BaSize_11AX = kBaSize11AxDefault;
    const ULONG sixGhz = config.Config_6G;
    if ((sixGhz & kConfig6GOn) != 0 && ((sixGhz & kConfig6GModeA) == 0 || (sixGhz & kConfig6GModeB) != 0)) {
        config.Config_6G = (sixGhz & ~(kConfig6GModeB | kConfig6GModeC)) | kConfig6GModeA;
    }
    RebuildHeCapability(adapter);
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetBcc(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 1, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_IOCTL, "HE BCC requested (%u)", static_cast<unsigned>(record[0]));
    adapter->RegistryBlock.Config_11AX &= ~kConfig11AxLdpc;
    RebuildHeCapability(adapter);
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetSrEnable(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 4, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (adapter->PortList[0] != nullptr) {
        (void)rlmSetSrControl(adapter->PortList[0], record[0]);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetPpControl(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kPpControlRecordSize, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    UCHAR payload[kPpControlPayloadSize] = {};
    for (ULONG i = 0; i < 4; ++i) {
        payload[4 + i] = static_cast<UCHAR>(RecordUlong(record, 4 * i));
    }
    std::memcpy(payload + 8, record + 16, sizeof(USHORT));
    return FwSettingSendPort0(adapter, kCmdPpControl, FW_CMD_CLASS_NORMAL, 0, 1, kOptionNoAnswer, payload,
                              static_cast<USHORT>(sizeof(payload)));
}

NTSTATUS FuncTpTestMode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                        PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 1, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR on = record[0] != 0 ? 1 : 0;
    if (on == (adapter->RegistryBlock.TpTestMode != 0 ? 1 : 0)) {
        return STATUS_SUCCESS;
    }
    adapter->RegistryBlock.TpTestMode = on;
    // A throughput test keeps the chip at full power: it no longer sleeps in firmware ownership.
    if (on && adapter->LowPower.LowPowerMode == 1) {
        adapter->LowPower.LowPowerMode = 0;
        (void)MlmeUpdateKeepFullPwrToFw(adapter, adapter->PortList[0]);
    }
    return STATUS_SUCCESS;
}
