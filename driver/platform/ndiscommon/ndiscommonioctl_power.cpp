// Private requests of the radio and platform power: the radio switch, modern standby of the station
// port, and the platform's D3cold decision flags.
#include <cstring>

#include "Common/fwsettings.h"
#include "Common/mlme/mlmereq.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/rlm.h"
#include "hal/common/hal_chip.h"
#include "hal/common/sar.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kRadioRecordSize = 4;
constexpr ULONG kD3RecordSize = 24;
// D3cold decision flags and the record bytes that report them.
constexpr ULONG kD3FlagBits[] = {0x1u, 0x4u, 0x8u};
constexpr ULONG kD3FlagBytes[] = {4, 5, 6};

// The link-speed record: a selector that must be 0, then the ports-idle and switch-capable bytes.
constexpr ULONG kLinkSpeedRecordSize = 8;
constexpr ULONG kLinkSpeedPortsIdle = 4;
constexpr ULONG kLinkSpeedCapable = 5;
constexpr ULONG kPortBusyLinkFlags = 0x3u;  // connected, or connecting

// The geographic SAR record: selector, a word, the data length, the method's bytes.
constexpr ULONG kGeoSarRecordSize = 35;
constexpr ULONG kGeoSarLengthOffset = 8;
constexpr ULONG kGeoSarDataOffset = 12;
struct GEO_SAR_METHOD {
    PCSTR Name;
    ULONG Length;
};
constexpr GEO_SAR_METHOD kGeoSarMethods[] = {{"QZAG", 23}, {"QZAS", 12}};

}  // namespace

NTSTATUS FuncSetRadio(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                      PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, kRadioRecordSize, recordLength, bytesWritten,
                                            bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR on = record[0] != 0 ? 1 : 0;
    auto tell = [adapter](UCHAR radioOn) {
        return HalIsThirdGeneration(adapter->DeviceId) ? nicUniCmdBandGapClockReq(adapter, radioOn)
                                                       : QzCmdSetRadioPowerState(adapter, radioOn);
    };
    // The flag is clear before the radio comes on and set only once it has gone off.
    if (on) {
        AdapterClearFlag(adapter, ADAPTER_FLAG_RADIO_OFF, "FuncSetRadio");
        (void)tell(1);
    } else {
        (void)tell(0);
        AdapterSetFlag(adapter, ADAPTER_FLAG_RADIO_OFF, "FuncSetRadio");
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncDynamicDtim(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, 1, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    (void)MlmeModernStandbyEnable(adapter, adapter->PortList[0], record[0]);
    return STATUS_SUCCESS;
}

NTSTATUS FuncD3PlatformInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                            PULONG bytesNeeded)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(bytesWritten);
    UNREFERENCED_PARAMETER(bytesNeeded);
    // The answer reaches the tool through the record itself: the counters stay 0, also when the
    // record is refused.
    if (recordLength != kD3RecordSize) {
        return STATUS_BUFFER_OVERFLOW;
    }
    ULONG selector;
    std::memcpy(&selector, record, sizeof(selector));
    if (selector != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG flags = 0;
    GetPlatformD3Cfg(adapter, &flags);
    for (ULONG i = 0; i < sizeof(kD3FlagBits) / sizeof(kD3FlagBits[0]); ++i) {
        if ((flags & kD3FlagBits[i]) != 0) {
            record[kD3FlagBytes[i]] = 1;
        }
    }
    return STATUS_SUCCESS;
}

BOOLEAN IsAllPortIdle(PMP_ADAPTER adapter)
{
    for (PMP_PORT port : adapter->PortList) {
        if (port == nullptr || ReadOnce(port->Active) == 0) {
            continue;
        }
        if ((ReadOnce(port->ConnectionFlags) & kPortBusyLinkFlags) != 0 || port->P2pGoActive != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

NTSTATUS FuncGenSwitchChk(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_COUNT_FULL_LENGTH, kLinkSpeedRecordSize,
                                            recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    ULONG selector;
    std::memcpy(&selector, record, sizeof(selector));
    if (selector != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (adapter->HalInfo.PcieGenSwitchCapable == 0) {
        record[kLinkSpeedCapable] = 0;
        return STATUS_SUCCESS;
    }
    if (!IsAllPortIdle(adapter)) {
        record[kLinkSpeedPortsIdle] = 0;
        return STATUS_UNSUCCESSFUL;
    }
    if (adapter->HalOps.PcieGenSwitch == nullptr) {
        return STATUS_SUCCESS;
    }
    return adapter->HalOps.PcieGenSwitch(adapter);
}

NTSTATUS FuncBIOS_Setting(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    // The record is used as its full 35 bytes: a shorter one is refused.
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, kGeoSarRecordSize,
                                            recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    ULONG selector;
    std::memcpy(&selector, record, sizeof(selector));
    if (selector >= sizeof(kGeoSarMethods) / sizeof(kGeoSarMethods[0])) {
        return STATUS_INVALID_PARAMETER;
    }
    const GEO_SAR_METHOD& method = kGeoSarMethods[selector];
    status = SarACPIGetPowerTable(adapter, method.Name, method.Length, record + kGeoSarDataOffset);
    const ULONG length = NT_SUCCESS(status) ? method.Length : 0;
    std::memcpy(record + kGeoSarLengthOffset, &length, sizeof(length));
    return status;
}
