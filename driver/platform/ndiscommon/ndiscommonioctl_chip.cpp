// Private requests that reach the chip and tell the control tool what runs on it: chip registers
// (directly through the bus layer below 1 MB or in direct mode, through the firmware above), PCI
// configuration space, the indexed chip table behind its register window, chip-config texts, the
// firmware's coexistence, log and software-debug controls, the tool's own value; the firmware's
// time stamp, the MAC address, the efuse in 16-byte blocks and the companion Bluetooth driver's
// registry values.
#include <cstring>

#include "Common/fwsettings.h"
#include "Common/byteorder.h"
#include "Common/qzcmd.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/registry_host.h"
#include "platform/ndiscommon/trace.h"

namespace {

// The firmware commands of these requests: class 0xED; option 5 asks for an answer event, 8 does not.
constexpr UCHAR kCmdCoexControl = 0x7C;
constexpr UCHAR kCmdFwLog = 0xC5;
constexpr UCHAR kCmdEfuseExtended = FW_CMD_ID_EXTENDED;
constexpr UCHAR kExtEfuseAccess = 0x01;
constexpr UCHAR kExtEfuseFreeBlock = 0x4F;

// Register addresses from 1 MB up go through the firmware unless the access mode is direct.
constexpr ULONG kFirmwareRegisterBits = 0xFFF00000u;
constexpr ULONG kAccessModeDirect = 1;

// The indexed chip table: its group-select register (the register the chip layer gates kept registers
// with) and its window.
constexpr ULONG kTableWindowRegister = ARVEL2X_KEPT_REGISTER_GATE;
constexpr ULONG kTableWindowBase = 0x820D4200u;
constexpr ULONG kTableEntryWords = 7;
constexpr ULONG kTableLinkedWords = 8;
constexpr ULONG kTableNoLink = 0x7FFu;

// The tool's value, kept for the life of the driver.
ULONG g_ToolValue[2];

BOOLEAN GoesThroughFirmware(const MP_ADAPTER* adapter, ULONG address)
{
    return static_cast<BOOLEAN>(adapter->Ioctl.RegisterAccessMode != kAccessModeDirect &&
                                (address & kFirmwareRegisterBits) != 0);
}

// The window address of the entry `index` names within the selected group (its low 7 bits).
ULONG TableEntryAddress(ULONG index) { return (kTableWindowRegister & ~0x1FFFu) | (((index & 0x7Fu) | 0x80u) << 6); }

// Reads `count` words of the table window from `address` on; the tool sees none of them.
void ReadTableWords(PMP_ADAPTER adapter, ULONG address, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        ULONG word = 0;
        (void)HifIoRead32(adapter, address + 4 * i, &word);
    }
}

// The Bluetooth driver's keys and the power table's values, in the record's order.
const WCHAR kBtKey[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\ZUDEVIzirerO64\\Parameters\\qzlbt";
const WCHAR kBtPowerTableKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\ZUDEVIzirerO64\\Parameters\\qzlbt\\power_table";
constexpr ULONG kBtPowerEntrySize = 8;
constexpr ULONG kBtDeviceModeOffset = 96;
const PCWSTR kBtPowerValues[] = {
    u"normal_ble_default_tx_pwr", u"normal_ble_default_tx_pwr_2m", u"normal_ble_lr_s2",  u"normal_ble_lr_s8",
    u"normal_br_edr_pwr_mode",    u"normal_edr_max_tx_pwr",        u"tablet_ble_default_tx_pwr",
    u"tablet_ble_default_tx_pwr_2m", u"tablet_ble_lr_s2",           u"tablet_ble_lr_s8",
    u"tablet_br_edr_pwr_mode",    u"tablet_edr_max_tx_pwr",
};
static_assert(sizeof(kBtPowerValues) / sizeof(kBtPowerValues[0]) * kBtPowerEntrySize == kBtDeviceModeOffset,
              "twelve values before the device mode");
constexpr ULONG kFwVersionTextSize = 255;

// The efuse record: operation at 0, address at 4, the 24-byte firmware payload from 4 on, the 16 data
// bytes at 12, the two free-block values at 28.
constexpr ULONG kEfuseAddressOffset = 4;
constexpr ULONG kEfusePayloadSize = 24;
constexpr ULONG kEfuseDataOffset = 12;
constexpr ULONG kEfuseFreeOffset = 28;
constexpr UCHAR kEfuseRead = 0;
constexpr UCHAR kEfuseWriteByte = 1;
constexpr UCHAR kEfuseFreeBlocks = 2;

// The tool's chip-config text length (u16 at 4) must stay inside the record's 320 text bytes: the
// firmware reads that many.
BOOLEAN ChipConfigTextFits(const UCHAR* record)
{
    const USHORT length = static_cast<USHORT>(record[CHIP_CONFIG_LENGTH_OFFSET] | (record[CHIP_CONFIG_LENGTH_OFFSET + 1] << 8));
    return static_cast<BOOLEAN>(length <= CHIP_CONFIG_TEXT_MAX);
}

NTSTATUS SendEfuse(PMP_ADAPTER adapter, const UCHAR* record, UCHAR setQuery)
{
    return FwSettingSendPort0(adapter, kCmdEfuseExtended, FW_CMD_CLASS_NORMAL, kExtEfuseAccess, setQuery,
                              FW_CMD_OPTION_ANSWER, record + kEfuseAddressOffset,
                              static_cast<USHORT>(kEfusePayloadSize));
}

}  // namespace

// ================================================================================================
// registers, configuration space and the chip table
// ================================================================================================
NTSTATUS FuncGetCr(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                   PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(CR_ACCESS_PARAM), recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    CR_ACCESS_PARAM param;
    std::memcpy(&param, record, sizeof(param));
    if (!GoesThroughFirmware(adapter, param.Address)) {
        ULONG value = 0;
        (void)HifIoRead32(adapter, param.Address & ~3u, &value);  // a failed read is not reported to the tool
        WriteLe32(record + offsetof(CR_ACCESS_PARAM, Value), value);
        return STATUS_SUCCESS;
    }
    // The register-access answer completes the parked request with the value.
    const NTSTATUS parked = QZCxChainPendingRequest(adapter, request);
    (void)FwSettingSendPort0(adapter, FW_CMD_ID_REGISTER_ACCESS, FW_CMD_CLASS_NORMAL, 0, 0, FW_CMD_OPTION_ANSWER,
                             record, static_cast<USHORT>(sizeof(CR_ACCESS_PARAM)));
    return parked;
}

NTSTATUS FuncSetCr(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                   PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(CR_ACCESS_PARAM), recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    CR_ACCESS_PARAM param;
    std::memcpy(&param, record, sizeof(param));
    if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_SECOND && param.Address == MSDU_REPORT_REGISTER) {
        const ULONG limit = MsduReportLimitOfRegister(param.Value);
        if (limit > adapter->MsduReportLimit) {
            adapter->MsduReportLimit = limit;  // raised here, never lowered
        }
    }
    if (!GoesThroughFirmware(adapter, param.Address)) {
        (void)HifIoWrite32(adapter, param.Address & ~3u, param.Value);
    } else {
        (void)FwSettingSendPort0(adapter, FW_CMD_ID_REGISTER_ACCESS, FW_CMD_CLASS_NORMAL, 0, 1, FW_CMD_OPTION_NO_ANSWER,
                                 record, static_cast<USHORT>(sizeof(CR_ACCESS_PARAM)));
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncSetIoMode(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(ULONG), recordLength, bytesWritten,
                                            bytesNeeded);
    if (status == STATUS_SUCCESS) {
        adapter->Ioctl.RegisterAccessMode = ReadLe32(record);
    }
    return status;
}

NTSTATUS FuncGetPCIeCS(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_ANSWER_TOO_SMALL, 8, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        WriteLe32(record + 4, NdisCommonHifPciReadConfigurationSpace(adapter, ReadLe32(record)));
    }
    return status;
}

NTSTATUS FuncSetPCIeCS(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_ANSWER_TOO_SMALL, 8, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        NdisCommonHifPciWriteConfigurationSpace(adapter, ReadLe32(record), ReadLe32(record + 4));
    }
    return status;
}

NTSTATUS FuncGetWtblInfo(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                         PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, WTBL_INFO_RECORD_SIZE, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    std::memset(record + WTBL_INFO_VALID, 0, sizeof(ULONG64));
    WriteLe32(record + WTBL_INFO_WINDOW_REGISTER, kTableWindowRegister);
    WriteLe32(record + WTBL_INFO_WINDOW_BASE, kTableWindowBase);
    const ULONG index = ReadLe32(record + WTBL_INFO_INDEX);
    (void)HifIoWrite32(adapter, kTableWindowRegister, index);  // selects the entry's group
    const ULONG entry = TableEntryAddress(index);
    WriteLe32(record + WTBL_INFO_ENTRY_ADDRESS, entry);
    ULONG words[kTableEntryWords] = {};
    for (ULONG i = 0; i < kTableEntryWords; ++i) {
        (void)HifIoRead32(adapter, entry + 4 * i, &words[i]);
    }
    if (words[0] != 0 || (words[1] & 0xFFFFu) != 0) {
        const ULONG64 valid = 1;
        std::memcpy(record + WTBL_INFO_VALID, &valid, sizeof(valid));
    }
    // The two entries the sixth word links to (11 bits each: the group in bits 7-10, the entry in bits
    // 0-6) are read as well; the window stays at the last group.
    const ULONG links = words[5];
    if ((links & kTableNoLink) != kTableNoLink) {
        (void)HifIoWrite32(adapter, kTableWindowRegister, ((links >> 7) & 0xFu) | 0x80000000u);
        ReadTableWords(adapter, TableEntryAddress(links), kTableLinkedWords);
    }
    if (((links >> 16) & kTableNoLink) != kTableNoLink) {
        (void)HifIoWrite32(adapter, kTableWindowRegister, ((links >> 23) & 0xFu) | 0x80000000u);
        ReadTableWords(adapter, TableEntryAddress(links >> 16), kTableLinkedWords);
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// firmware texts, queries and controls
// ================================================================================================
NTSTATUS FuncSetChip(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    // The record goes out as 328 bytes: a shorter one is refused (the counters stay 0 otherwise).
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, CHIP_CONFIG_RECORD_SIZE,
                                            recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return ChipConfigTextFits(record) ? QzCmdSetChipConfig(adapter, record) : STATUS_INVALID_PARAMETER;
}

NTSTATUS FuncGetChip(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_NO_COUNTERS, CHIP_CONFIG_RECORD_SIZE,
                                            recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (!ChipConfigTextFits(record)) {
        return STATUS_INVALID_PARAMETER;
    }
    *bytesWritten = CHIP_CONFIG_RECORD_SIZE;
    *bytesNeeded = CHIP_CONFIG_RECORD_SIZE;
    const NTSTATUS parked = QZCxChainPendingRequest(adapter, request);
    (void)FwSettingSendPort0(adapter, CHIP_CONFIG_CMD_ID, FW_CMD_CLASS_NORMAL, 0, 0, FW_CMD_OPTION_ANSWER, record,
                             static_cast<USHORT>(CHIP_CONFIG_RECORD_SIZE));
    return parked;
}

NTSTATUS FuncCoexCtrl(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                      PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, COEX_CTRL_RECORD_SIZE, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const NTSTATUS parked = QZCxChainPendingRequest(adapter, request);
    (void)FwSettingSendPort0(adapter, kCmdCoexControl, FW_CMD_CLASS_NORMAL, 0, 0, FW_CMD_OPTION_ANSWER, record,
                             static_cast<USHORT>(COEX_CTRL_RECORD_SIZE));
    return parked;
}

NTSTATUS FuncWaitFwAnswer(PMP_ADAPTER adapter, WDFREQUEST request, PUCHAR, ULONG recordLength, PULONG bytesWritten,
                          PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_COUNT_FULL_LENGTH, 20, recordLength,
                                            bytesWritten, bytesNeeded);
    // Parked only: the next answer that completes parked requests, or the time-out, ends it.
    return status != STATUS_SUCCESS ? status : QZCxChainPendingRequest(adapter, request);
}

NTSTATUS FuncSetFwLog(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                      PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(ULONG), recordLength, bytesWritten,
                                            bytesNeeded);
    return status != STATUS_SUCCESS ? status
                                    : FwSettingSendPort0(adapter, kCmdFwLog, FW_CMD_CLASS_NORMAL, 0, 0,
                                                         FW_CMD_OPTION_NO_ANSWER, record, sizeof(ULONG));
}

NTSTATUS FuncSwDebug(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                     PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 264, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        (void)QzCmdSwDbgCtrl(adapter, ReadLe32(record), ReadLe32(record + 4));
    }
    return status;
}

NTSTATUS FuncGetScratchValue(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                             PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(g_ToolValue), recordLength,
                                            bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        std::memcpy(record, g_ToolValue, sizeof(g_ToolValue));
    }
    return status;
}

NTSTATUS FuncSetScratchValue(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                             PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, sizeof(g_ToolValue), recordLength,
                                            bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        std::memcpy(g_ToolValue, record, sizeof(g_ToolValue));
    }
    return status;
}

VOID PrivateOidResetToolValue()
{
    g_ToolValue[0] = 0;
    g_ToolValue[1] = 0;
}

// ================================================================================================
// versions, address, efuse and the Bluetooth driver's values
// ================================================================================================
NTSTATUS FuncFWVer(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                   PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, FW_VERSION_RECORD_SIZE, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        std::memcpy(record + FW_VERSION_TEXT_OFFSET, adapter->FwFiles.FwTimeStamp, FW_VERSION_TEXT_BYTES);
    }
    return status;
}

NTSTATUS FuncGetMacAdd(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                       PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, 8, recordLength, bytesWritten, bytesNeeded);
    if (status == STATUS_SUCCESS) {
        PMP_PORT port0 = adapter->PortList[0];
        if (port0 != nullptr) {
            std::memcpy(record, port0->MacAddress, MAC_ADDR_LEN);
        }
    }
    return status;
}

NTSTATUS FuncGetFwVer(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                      PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_COUNT_FULL_LENGTH, kFwVersionTextSize,
                                            recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    UCHAR text[kFwVersionTextSize] = {};
    ULONG copied = 0;
    status = RegistryReadValueData(kBtKey, u"FWVer", text, sizeof(text), &copied);
    std::memcpy(record, text, sizeof(text));
    return status;
}

NTSTATUS FuncGetBTPowerTable(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                             PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST | OID_COUNT_FULL_LENGTH, BT_POWER_RECORD_SIZE,
                                            recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The device mode first, then the table in record order; the first failure ends the request.
    UCHAR value[kBtPowerEntrySize];
    ULONG copied = 0;
    std::memset(value, 0, sizeof(value));
    status = RegistryReadValueData(kBtPowerTableKey, u"device_mode", value, sizeof(value), &copied);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::memcpy(record + kBtDeviceModeOffset, value, copied);
    ULONG offset = 0;
    for (PCWSTR name : kBtPowerValues) {
        std::memset(value, 0, sizeof(value));
        status = RegistryReadValueData(kBtPowerTableKey, name, value, sizeof(value), &copied);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        std::memcpy(record + offset, value, copied);
        offset += kBtPowerEntrySize;
    }
    return STATUS_SUCCESS;
}

NTSTATUS FuncEfuse(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                   PULONG bytesNeeded)
{
    NTSTATUS status = PrivateOidCheckRecord(adapter, OID_RECORD_AT_LEAST, EFUSE_RECORD_SIZE, recordLength,
                                            bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const UCHAR operation = record[0];
    if (operation == kEfuseFreeBlocks) {
        const UCHAR payload[4] = {0, 1, 0, 0};
        status = FwSettingSendPort0(adapter, kCmdEfuseExtended, FW_CMD_CLASS_NORMAL, kExtEfuseFreeBlock, 0,
                                    FW_CMD_OPTION_ANSWER, payload, sizeof(payload));
        record[kEfuseFreeOffset] = adapter->UniEvent.EfuseStatus[0];
        record[kEfuseFreeOffset + 1] = adapter->UniEvent.EfuseStatus[1];
        return status;
    }
    if (operation != kEfuseRead && operation != kEfuseWriteByte) {
        return STATUS_SUCCESS;
    }
    // Whole 16-byte blocks: the low four bits of the address pick the byte within the block.
    const ULONG address = ReadLe32(record + kEfuseAddressOffset);
    const ULONG byteIndex = address & 0xFu;
    WriteLe32(record + kEfuseAddressOffset, address & ~0xFu);
    UCHAR* const data = record + kEfuseDataOffset;
    UCHAR* const cache = adapter->UniEvent.EfuseData;
    if (operation == kEfuseWriteByte) {
        // Read the block, change the one byte, and write the whole block back.
        (void)SendEfuse(adapter, record, 0);
        cache[byteIndex] = data[byteIndex];
        std::memcpy(data, cache, sizeof(adapter->UniEvent.EfuseData));
    }
    status = SendEfuse(adapter, record, operation == kEfuseWriteByte ? 1 : 0);
    if (operation == kEfuseRead) {
        std::memcpy(data, cache, sizeof(adapter->UniEvent.EfuseData));
    }
    return status;
}
