// Private requests that change or read, while the driver runs, the named configuration values the
// driver otherwise reads only at start: the value goes into every copy the driver keeps of it (the
// configuration value, the adapter's working copy, a port's field); nothing is written back to the
// device configuration. A value outside the configuration row's range takes the row's default, as
// it would have at start.
#include <cstddef>
#include <cstring>

#include "Common/mlme/mlmesync.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/registry_table.h"
#include "platform/ndiscommon/trace.h"
#include "Common/time_units.h"

namespace {

// The named-value record: the value, then the name (ASCII, zero-terminated within its 52 bytes).
constexpr ULONG kNamedValueRecordSize = 56;
constexpr ULONG kNameOffset = 4;
constexpr ULONG kNameBytes = 52;


enum SETTING_KIND : UCHAR {
    SettingConfig,          // the configuration value only
    SettingConfig11Ac,      // the configuration value, then port 0's VHT capability bits
    SettingConfigSeconds,   // a byte of seconds: the configuration value, any byte (see StoreSeconds)
    SettingAmpdu,           // configuration byte and working byte; not read back
    SettingAmsdu,           // configuration byte and working byte
    SettingAccepted,        // accepted, nothing kept
    SettingGoChannel,
    SettingListenChannel,
    SettingApsdCapable,
    SettingApsdAc,          // Index: access category 0-3
    SettingStbcRx,
    SettingMccStayTime,     // Index: the quota word in MCC_QUOTA_SETTINGS; PortType: the port holding a copy
    SettingRtpPort,         // working value only; not read back
    SettingCurrent,         // read only: Index selects the value the multi-channel decisions keep
};

enum CURRENT_VALUE : UCHAR {
    CurrentStaStayTime,
    CurrentGoStayTime,
    CurrentGcStayTime,
    CurrentScenario,
    CurrentMiracastMode,
    CurrentStaTput,
    CurrentGoTput,
    CurrentGcTput,
    CurrentReorderTimer,
};

typedef struct _SETTING_ROW {
    PCSTR Name;
    SETTING_KIND Kind;
    UCHAR Index;
    UCHAR PortType;
} SETTING_ROW;

#define QUOTA_WORD(field) static_cast<UCHAR>(offsetof(MCC_QUOTA_SETTINGS, field) / sizeof(ULONG))
#define GO_GRID(i) static_cast<UCHAR>(QUOTA_WORD(GoGrid) + (i))
#define GC_GRID(i) static_cast<UCHAR>(QUOTA_WORD(GcGrid) + (i))
#define STA_TIME(name, word) {name, SettingMccStayTime, word, EXTSTA}
#define GO_TIME(name, word) {name, SettingMccStayTime, word, WFD_GO}
#define GC_TIME(name, word) {name, SettingMccStayTime, word, WFD_CLIENT}

// No name is the beginning of another, so at most one row matches a request's name.
// The grids hold {station, group owner} per class pair LL, LM, LVH, ML, MM, MVH, HL, HM, HVH and
// {station, client} per class pair LL, LH, ML, MH, HL, HH (group owner or client, then station).
constexpr SETTING_ROW kSettingRows[] = {
    {"TxopLimit", SettingConfig, 0, 0},
    {"Config_11AC", SettingConfig11Ac, 0, 0},
    {"AMPDURx", SettingAmpdu, 0, 0},
    {"AMPDUTx", SettingAmpdu, 1, 0},
    {"AMSDURx", SettingAmsdu, 0, 0},
    {"AMSDUTx", SettingAmsdu, 1, 0},
    {"Hlk_feature_optional", SettingConfig, 0, 0},
    {"MaxTxProcess", SettingAccepted, 0, 0},
    {"BlockEAPStart", SettingConfig, 0, 0},
    {"fgCertSCV", SettingConfig, 0, 0},
    {"fgCertAC", SettingConfig, 0, 0},
    {"fgSkipRegulatory", SettingConfig, 0, 0},
    {"DissocIndDelay", SettingConfigSeconds, 0, 0},
    {"CertReg", SettingConfig, 0, 0},
    {"WfdGOOperatingChannel", SettingGoChannel, 0, 0},
    {"WfdListenChannel", SettingListenChannel, 0, 0},
    {"APSDCapable", SettingApsdCapable, 0, 0},
    {"APSDAC_BE", SettingApsdAc, 0, 0},
    {"APSDAC_BK", SettingApsdAc, 1, 0},
    {"APSDAC_VI", SettingApsdAc, 2, 0},
    {"APSDAC_VO", SettingApsdAc, 3, 0},
    {"STBCRx", SettingStbcRx, 0, 0},
    STA_TIME("MccStaQuotaTimeInUs", QUOTA_WORD(StaQuota)),
    STA_TIME("MccStaTimeGOLTSTALT", GO_GRID(0)),
    STA_TIME("MccStaTimeGOHTSTALT", GO_GRID(2)),
    STA_TIME("MccStaTimeGOVHTSTALT", GO_GRID(4)),
    STA_TIME("MccStaTimeGOLTSTAHT", GO_GRID(6)),
    STA_TIME("MccStaTimeGOHTSTAHT", GO_GRID(8)),
    STA_TIME("MccStaTimeGOVHTSTAHT", GO_GRID(10)),
    STA_TIME("MccStaTimeGOLTSTAVHT", GO_GRID(12)),
    STA_TIME("MccStaTimeGOHTSTAVHT", GO_GRID(14)),
    STA_TIME("MccStaTimeGOVHTSTAVHT", GO_GRID(16)),
    STA_TIME("MccStaTimeGCLTSTALT", GC_GRID(0)),
    STA_TIME("MccStaTimeGCHTSTALT", GC_GRID(2)),
    STA_TIME("MccStaTimeGCLTSTAHT", GC_GRID(4)),
    STA_TIME("MccStaTimeGCHTSTAHT", GC_GRID(6)),
    STA_TIME("MccStaTimeGCLTSTAVHT", GC_GRID(8)),
    STA_TIME("MccStaTimeGCHTSTAVHT", GC_GRID(10)),
    STA_TIME("MccStaTimeNoGOclient", QUOTA_WORD(StaNoGoClientQuota)),
    GO_TIME("MccP2pGOQuotaTimeInUs", QUOTA_WORD(GoQuota)),
    GO_TIME("MccGOTimeGOLTSTALT", GO_GRID(1)),
    GO_TIME("MccGOTimeGOHTSTALT", GO_GRID(3)),
    GO_TIME("MccGOTimeGOVHTSTALT", GO_GRID(5)),
    GO_TIME("MccGOTimeGOLTSTAHT", GO_GRID(7)),
    GO_TIME("MccGOTimeGOHTSTAHT", GO_GRID(9)),
    GO_TIME("MccGOTimeGOVHTSTAHT", GO_GRID(11)),
    GO_TIME("MccGOTimeGOLTSTAVHT", GO_GRID(13)),
    GO_TIME("MccGOTimeGOHTSTAVHT", GO_GRID(15)),
    GO_TIME("MccGOTimeGOVHTSTAVHT", GO_GRID(17)),
    GO_TIME("MccGOTimeNoGOclient", QUOTA_WORD(GoNoGoClientQuota)),
    GC_TIME("MccGCTimeGCLTSTALT", GC_GRID(1)),
    GC_TIME("MccGCTimeGCHTSTALT", GC_GRID(3)),
    GC_TIME("MccGCTimeGCLTSTAHT", GC_GRID(5)),
    GC_TIME("MccGCTimeGCHTSTAHT", GC_GRID(7)),
    GC_TIME("MccGCTimeGCLTSTAVHT", GC_GRID(9)),
    GC_TIME("MccGCTimeGCHTSTAVHT", GC_GRID(11)),
    {"MccStaLTputThreshold", SettingConfig, 0, 0},
    {"MccStaHTputThreshold", SettingConfig, 0, 0},
    {"MccGOLTputThreshold", SettingConfig, 0, 0},
    {"MccGOHTputThreshold", SettingConfig, 0, 0},
    {"MccGCLTputThreshold", SettingConfig, 0, 0},
    {"MccNoGoClientStaTputThreshold", SettingConfig, 0, 0},
    {"rtpdstport", SettingRtpPort, 0, 0},
    {"MccCurrSTAStayTime", SettingCurrent, CurrentStaStayTime, 0},
    {"MccCurrGOStayTime", SettingCurrent, CurrentGoStayTime, 0},
    {"MccCurrGCStayTime", SettingCurrent, CurrentGcStayTime, 0},
    {"MccCurrScenario", SettingCurrent, CurrentScenario, 0},
    {"MccCurrMiraMode", SettingCurrent, CurrentMiracastMode, 0},
    {"MccCurrStaTputKbps", SettingCurrent, CurrentStaTput, 0},
    {"MccCurrGOTputKbps", SettingCurrent, CurrentGoTput, 0},
    {"MccCurrGCTputKbps", SettingCurrent, CurrentGcTput, 0},
    {"MiracastReorderTimer", SettingCurrent, CurrentReorderTimer, 0},
};

#undef GC_TIME
#undef GO_TIME
#undef STA_TIME
#undef GC_GRID
#undef GO_GRID
#undef QUOTA_WORD

static_assert(sizeof(MCC_QUOTA_SETTINGS) / sizeof(ULONG) < 256, "quota words fit a byte index");

// The row whose name begins the request's name (the name field is not trusted to hold a zero).
const SETTING_ROW* FindSettingRow(const UCHAR* name)
{
    for (const SETTING_ROW& row : kSettingRows) {
        const size_t length = std::strlen(row.Name);
        if (length <= kNameBytes && std::memcmp(name, row.Name, length) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// The configuration row of the same name.
PCREGISTRY_PARAMETER_ENTRY FindConfigRow(PCSTR name)
{
    const size_t length = std::strlen(name);
    for (const REGISTRY_PARAMETER_ENTRY& row : g_RegistryParameterTable) {
        if (row.Kind == REGISTRY_KIND_STRING || row.Name.Length != length * sizeof(WCHAR)) {
            continue;
        }
        size_t i = 0;
        while (i < length && row.Name.Buffer[i] == static_cast<WCHAR>(name[i])) {
            ++i;
        }
        if (i == length) {
            return &row;
        }
    }
    return nullptr;
}

// Stores the configuration value of the row's name; gives the value kept (the row's default when the
// value lies outside the row's range, narrowed to the field).
ULONG StoreConfig(PMP_ADAPTER adapter, const SETTING_ROW& setting, ULONG value)
{
    PCREGISTRY_PARAMETER_ENTRY row = FindConfigRow(setting.Name);
    if (row == nullptr || !NT_SUCCESS(RegistryStoreInteger(&adapter->RegistryBlock, row, TRUE, value, nullptr))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "no configuration row for %s", setting.Name);
        return 0;
    }
    return RegistryReadInteger(&adapter->RegistryBlock, row);
}

// A delay in seconds kept in one byte: every byte value is a delay, so the value's low byte is
// stored as it is. The configuration row's range (0 to 1 with a default of 64 s) belongs to the
// device configuration read at start; applied here it would turn a requested 5 s into 64 s.
void StoreSeconds(PMP_ADAPTER adapter, const SETTING_ROW& setting, ULONG value)
{
    PCREGISTRY_PARAMETER_ENTRY row = FindConfigRow(setting.Name);
    if (row == nullptr || row->Size != 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_IOCTL, "no byte configuration row for %s", setting.Name);
        return;
    }
    REGISTRY_PARAMETER_ENTRY byteRange = *row;
    byteRange.Minimum = 0;
    byteRange.Maximum = 0xFF;
    (void)RegistryStoreInteger(&adapter->RegistryBlock, &byteRange, TRUE, value & 0xFFu, nullptr);
}

ULONG ReadConfig(const MP_ADAPTER* adapter, const SETTING_ROW& setting)
{
    PCREGISTRY_PARAMETER_ENTRY row = FindConfigRow(setting.Name);
    return row != nullptr ? RegistryReadInteger(&adapter->RegistryBlock, row) : 0;
}

ULONG& QuotaWord(MCC_QUOTA_SETTINGS& quota, UCHAR index)
{
    return reinterpret_cast<ULONG*>(&quota)[index];
}

ULONG SetBit(ULONG word, ULONG bit, bool on)
{
    return on ? (word | (1u << bit)) : (word & ~(1u << bit));
}

// "Config_11AC" applied to port 0's VHT capability information and LDPC flags.
void ApplyConfig11Ac(PMP_ADAPTER adapter, PMP_PORT port0, ULONG config)
{
    VHT_PORT_RECORD& vht = port0->Rlm.Vht;
    ULONG cap = vht.OwnCap.VhtCapInfo;
    if ((config & 0x1) != 0) {
        cap = (cap | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 16)) & ~((1u << 15) | (1u << 17) | (1u << 18));
    } else {
        cap &= ~(0x7Fu << 12);
    }
    cap = SetBit(cap, 20, (config & 0x2) != 0);
    cap = SetBit(cap, 7, (config & 0x4) != 0);
    const UCHAR ldpcControl = port0->Cfg.DisableTxRxLdpc;
    if ((config & 0x20) != 0 && adapter->Cap.ChipRxLdpc == 1) {
        const bool rx = (ldpcControl & 0x4) == 0;
        vht.LdpcFlags = static_cast<USHORT>(SetBit(vht.LdpcFlags, 1, rx));
        cap = SetBit(cap, 4, rx);
    }
    if ((config & 0x10) != 0 && adapter->Cap.ChipTxLdpc == 1) {
        vht.LdpcFlags = static_cast<USHORT>(SetBit(vht.LdpcFlags, 0, (ldpcControl & 0x8) == 0));
    }
    cap = (cap & ~(0x7u << 8)) | ((config & 0x8) != 0 ? (1u << 8) : 0u);
    vht.OwnCap.VhtCapInfo = cap;
}

UCHAR& AggregationWorking(PMP_ADAPTER adapter, const SETTING_ROW& setting)
{
    ADAPTER_WORKING_CFG& working = adapter->WorkingCfg;
    if (setting.Kind == SettingAmpdu) {
        return setting.Index == 0 ? working.AMPDURx : working.AMPDUTx;
    }
    return setting.Index == 0 ? working.AMSDURx : working.AMSDUTx;
}

void SetSetting(PMP_ADAPTER adapter, const SETTING_ROW& setting, ULONG value)
{
    PMP_PORT port0 = adapter->PortList[0];
    PMP_PORT port1 = adapter->PortList[1];
    ADAPTER_WORKING_CFG& working = adapter->WorkingCfg;
    switch (setting.Kind) {
    case SettingConfig:
        (void)StoreConfig(adapter, setting, value);
        break;
    case SettingConfig11Ac:
        ApplyConfig11Ac(adapter, port0, StoreConfig(adapter, setting, value));
        break;
    case SettingConfigSeconds:
        StoreSeconds(adapter, setting, value);
        break;
    case SettingAmpdu:
    case SettingAmsdu:
        AggregationWorking(adapter, setting) = static_cast<UCHAR>(StoreConfig(adapter, setting, value));
        break;
    case SettingAccepted:
        break;
    case SettingGoChannel: {
        const ULONG channel = StoreConfig(adapter, setting, value);
        working.P2pMcc.WfdGOOperatingChannel = channel;
        for (PMP_PORT port : {port1, port0}) {
            port->P2pGroupChannel = static_cast<UCHAR>(channel);
            port->P2pOpChannel = static_cast<UCHAR>(channel);
        }
        port1->P2pCfgGoChannel = channel;
        break;
    }
    case SettingListenChannel: {
        const ULONG channel = StoreConfig(adapter, setting, value);
        working.P2pMcc.WfdListenChannel = channel;
        port1->P2pCfgListenChannel = channel;
        break;
    }
    case SettingApsdCapable: {
        const UCHAR flag = static_cast<UCHAR>(StoreConfig(adapter, setting, value));
        working.ApsdCapable = flag;
        port1->Cfg.ApsdCapable = flag;
        break;
    }
    case SettingApsdAc: {
        const UCHAR flag = static_cast<UCHAR>(StoreConfig(adapter, setting, value));
        working.ApsdAc[setting.Index] = flag;
        port1->Cfg.ApsdAc[setting.Index] = flag;
        break;
    }
    case SettingStbcRx: {
        if (value == 0) {
            working.StbcWord |= STBC_WORD_RX_OFF;
        }
        PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
        if (station != nullptr) {
            station->Cfg.CapabilityWord = static_cast<USHORT>(station->Cfg.CapabilityWord & ~(1u << 15));
        }
        break;
    }
    case SettingMccStayTime: {
        const ULONG microseconds = StoreConfig(adapter, setting, value) * kMicrosecondsPerMillisecond;
        QuotaWord(working.P2pMcc.Quota, setting.Index) = microseconds;
        PMP_PORT port = MlmeSyncGetPortByType(adapter, setting.PortType);
        if (port != nullptr) {
            QuotaWord(port->Cfg.P2pMcc.Quota, setting.Index) = microseconds;
        }
        break;
    }
    case SettingRtpPort:
        adapter->Xmit.RtpMonitorPort = value;
        break;
    case SettingCurrent:
        break;
    }
}

ULONG StayTimeOf(PMP_ADAPTER adapter, ULONG portType)
{
    PMP_PORT port = MlmeSyncGetPortByType(adapter, portType);
    return port != nullptr ? port->Mlme.Scan.LastStayTime : 0;
}

ULONG CurrentValue(PMP_ADAPTER adapter, UCHAR index)
{
    switch (index) {
        case CurrentStaStayTime:
            return StayTimeOf(adapter, EXTSTA);
        case CurrentGoStayTime:
            return StayTimeOf(adapter, WFD_GO);
        case CurrentGcStayTime:
            return StayTimeOf(adapter, WFD_CLIENT);
        case CurrentScenario:
            return adapter->MccScenario;
        case CurrentMiracastMode:
            return adapter->StaConnect.MiracastMode;
        case CurrentStaTput:
            return adapter->TputSta;
        case CurrentGoTput:
            return adapter->TputGo;
        case CurrentGcTput:
            return adapter->TputGc;
        default:
            return adapter->Ba.LastAgeoutMs;  // the age-out time the reordering last chose
    }
}

// The value a row reads back; FALSE for the rows that leave the record's value as it was.
BOOLEAN GetSetting(PMP_ADAPTER adapter, const SETTING_ROW& setting, PULONG value)
{
    PMP_PORT port1 = adapter->PortList[1];
    const ADAPTER_WORKING_CFG& working = adapter->WorkingCfg;
    switch (setting.Kind) {
    case SettingConfig:
    case SettingConfig11Ac:
    case SettingConfigSeconds:
    case SettingMccStayTime:
        *value = ReadConfig(adapter, setting);
        return TRUE;
    case SettingAmsdu:
        *value = (static_cast<ULONG>(AggregationWorking(adapter, setting)) << 8) | ReadConfig(adapter, setting);
        return TRUE;
    case SettingGoChannel:
        *value = (port1->P2pCfgGoChannel << 16) | working.P2pMcc.WfdGOOperatingChannel;
        return TRUE;
    case SettingListenChannel:
        *value = (port1->P2pCfgListenChannel << 16) | working.P2pMcc.WfdListenChannel;
        return TRUE;
    case SettingApsdCapable:
        *value = (static_cast<ULONG>(working.ApsdCapable) << 16) | (static_cast<ULONG>(working.ApsdCapable) << 8) |
                 ReadConfig(adapter, setting);
        return TRUE;
    case SettingApsdAc:
        *value = (static_cast<ULONG>(port1->Cfg.ApsdAc[setting.Index]) << 16) |
                 (static_cast<ULONG>(working.ApsdAc[setting.Index]) << 8) | ReadConfig(adapter, setting);
        return TRUE;
    case SettingStbcRx:
        *value = working.StbcWord & STBC_WORD_RX_OFF;
        return TRUE;
    case SettingCurrent:
        *value = CurrentValue(adapter, setting.Index);
        return TRUE;
    case SettingAmpdu:
    case SettingAccepted:
    case SettingRtpPort:
        return FALSE;
    }
    return FALSE;
}

// The length and port checks both requests share; the counters are 56 when they pass.
NTSTATUS CheckNamedValueRequest(PMP_ADAPTER adapter, ULONG recordLength, PULONG bytesWritten, PULONG bytesNeeded)
{
    if (recordLength < kNamedValueRecordSize) {
        *bytesNeeded = kNamedValueRecordSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (adapter->PortList[0] == nullptr || adapter->PortList[1] == nullptr) {
        *bytesWritten = 0;
        *bytesNeeded = kNamedValueRecordSize;
        return STATUS_INVALID_PARAMETER;
    }
    *bytesWritten = kNamedValueRecordSize;
    *bytesNeeded = kNamedValueRecordSize;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS FuncSetReg(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    NTSTATUS status = CheckNamedValueRequest(adapter, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const SETTING_ROW* setting = FindSettingRow(record + kNameOffset);
    if (setting == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "no runtime setting of that name");
        return STATUS_SUCCESS;
    }
    ULONG value;
    std::memcpy(&value, record, sizeof(value));
    SetSetting(adapter, *setting, value);
    return STATUS_SUCCESS;
}

NTSTATUS FuncGetReg(PMP_ADAPTER adapter, WDFREQUEST, PUCHAR record, ULONG recordLength, PULONG bytesWritten,
                    PULONG bytesNeeded)
{
    NTSTATUS status = CheckNamedValueRequest(adapter, recordLength, bytesWritten, bytesNeeded);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    const SETTING_ROW* setting = FindSettingRow(record + kNameOffset);
    ULONG value = 0;
    if (setting == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_IOCTL, "no runtime setting of that name");
    } else if (GetSetting(adapter, *setting, &value)) {
        std::memcpy(record, &value, sizeof(value));
    }
    return STATUS_SUCCESS;
}
