// Port allocation and initialisation, the reading of the device configuration, and the working
// configuration and port defaults derived from it.
#include "Common/dot11_algo.h"
#include "platform/ndiscommon/ndiscommoninit.h"

#include <cstddef>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/recv.h"
#include "hal/common/hal_chip.h"
#include "hal/common/phy_cfg.h"
#include "kshim/netadapter.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/registry_host.h"
#include "platform/ndiscommon/registry_table.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wdisend.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

// Hands the caller a zeroed port block with its type and operation mode filled in. The adapter
// pointer and port number are still zero here, and NdisCommonInitPort reads both, so they have to
// be set between the two calls. On failure *port is null; on success the caller holds the block.
NTSTATUS NdisCommonInitAllocPort(PMP_ADAPTER adapter, ULONG portType, ULONG opMode, PMP_PORT* port)
{
    PVOID block = nullptr;
    *port = nullptr;
    // Whatever status the allocator gives, the caller sees STATUS_INSUFFICIENT_RESOURCES.
    if (PlatformAllocateMemory(adapter, &block, sizeof(MP_PORT), TAG_ZV21) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "port block of type %u not allocated", static_cast<unsigned>(portType));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Fields that are not set explicitly rely on starting at zero, so the clearing has to come
    // before the type and mode are written.
    PlatformZeroMemory(block, sizeof(MP_PORT));
    PMP_PORT fresh = static_cast<PMP_PORT>(block);
    fresh->PortType = portType;
    fresh->OpMode = opMode;
    *port = fresh;
    return STATUS_SUCCESS;
}

namespace {

// The name table is also the limit on port numbers: 0 to 4 have a send thread, and a port numbered
// 5 gets null here, which makes NdisCommonInitPort fail.
PCSTR SendThreadName(ULONG portNumber)
{
    switch (portNumber) {
    case 0: return "WdiSendDataThread0";
    case 1: return "WdiSendDataThread1";
    case 2: return "WdiSendDataThread2";
    case 3: return "WdiSendDataThread3";
    case 4: return "WdiSendDataThread4";
    default: return nullptr;
    }
}

// A WDI work item of the port: parented to the adapter's framework device, with the work-item
// context, without automatic serialisation.
NTSTATUS CreateWorkItem(PMP_PORT port, PFN_WDF_WORKITEM callback, WDFWORKITEM* workItem)
{
    WDF_WORKITEM_CONFIG config;
    WDF_WORKITEM_CONFIG_INIT(&config, callback);
    // The init macro turns automatic serialisation on. With it off, the framework does not
    // serialise the callback with the device's other callbacks, so the callback has to do its own
    // locking.
    config.AutomaticSerialization = FALSE;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZCX_TASK_WORKITEM);
    // The framework deletes the work item together with the device, so nothing here deletes it,
    // even when a later step fails.
    attributes.ParentObject = port->Adapter->Device;
    NTSTATUS status = WdfWorkItemCreate(&config, &attributes, workItem);
    if (NT_SUCCESS(status)) {
        // The callback can find its adapter and port only through this context, so it is filled in
        // before the caller gets the work item and can enqueue it.
        PQZCX_TASK_WORKITEM context = QZCxGetTaskWorkItemContext(*workItem);
        context->Adapter = port->Adapter;
        context->Port = port;
    }
    return status;
}

}  // namespace

// Brings a port up in dependency order: locks and events first, then the tables and receive state,
// then the send thread, and last the two work items. A failure returns at once and undoes nothing
// that earlier steps started. The port's Adapter and PortNumber must already be set.
NTSTATUS NdisCommonInitPort(PMP_PORT port)
{
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "no port to initialise");
        return STATUS_SUCCESS;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // The locks and events come before everything else because the send thread started further
    // down may use the port as soon as it runs.
    for (KSPIN_LOCK& lock : port->SpinLocks) {
        PlatformAllocateSpinLock(&lock);
    }
    NdisInitializeReadWriteLock(&port->RwLock);
    PlatformAllocateSpinLock(&port->RxVectorLock);
    for (KSPIN_LOCK& lock : port->ExtraSpinLocks) {
        PlatformAllocateSpinLock(&lock);
    }
    for (NDIS_EVENT& event : port->Events) {
        NdisInitializeEvent(&event);
    }
    MultiChannelInitGrant(port);
    P2pStateLockInit(port);
    // No PHY-mode override until one is asked for (0 is an override to mode 0, which turns WMM off).
    port->PhyModeOverride = PORT_PHY_MODE_OVERRIDE_NONE;
    for (REORDER_SESSION& session : port->ReorderSessions) {
        PlatformAllocateSpinLock(&session.Lock);
        // The cleared block would leave 0 here, which is an ordinary 802.11 sequence number (they
        // run from 0 to 4095), so "nothing armed" needs a value of its own.
        session.ArmedSeq = REORDER_SEQ_NONE;
    }
    BATableInit(adapter, port);
    RecvPortInit(adapter, port);
    // The transmit quota (also the doorbell threshold of the port's data frames) for the width the
    // port starts with; every later change of the width derives it again.
    DecideMaxTxRxProcessNumber(port);

    // The name is looked up before any thread is set up, so a port number outside the table fails
    // without a thread having been started.
    PCSTR name = SendThreadName(port->PortNumber);
    if (name == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "port number %u has no send thread", static_cast<unsigned>(port->PortNumber));
        return STATUS_UNSUCCESSFUL;
    }
    PlatformInitThread(adapter, port, &port->SendThread, WdiSendDataThreadProc, name);
    if (!NT_SUCCESS(PlatformRunThread(adapter, &port->SendThread))) {
        return STATUS_UNSUCCESSFUL;
    }
    // This thread belongs to the adapter and not to a port: it gets the adapter as its argument
    // and is started along with port 0, so that the other ports do not start it again.
    if (port->PortNumber == 0) {
        PlatformInitThread(adapter, adapter, &adapter->SendAfterSerThread, WdiSendDataThreadAfterSERProc,
                           "WdiSendDataThreadAfterSER");
        if (!NT_SUCCESS(PlatformRunThread(adapter, &adapter->SendAfterSerThread))) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    NTSTATUS status = CreateWorkItem(port, QZCxTaskProcessWorkItem, &port->TaskWorkItem);
    // The second work item is tried only when the first one exists, so the one status check below
    // covers both.
    if (NT_SUCCESS(status)) {
        status = CreateWorkItem(port, QZCxPropertyProcessWorkItem, &port->PropertyWorkItem);
    }
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "port %u: work item not created: 0x%08X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status));
        return status;
    }
    port->PendingWork = 0;
    return STATUS_SUCCESS;
}

// ================================================================================================
// reading the configuration
// ================================================================================================
namespace {

// The firmware-log autologger key and its switch.
constexpr WCHAR kFwLogAutologgerKey[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\WMI\\Autologger\\QZLWLFW";

// Reads one row into the registry block or the string block. A failed query (missing value, wrong
// type, unknown kind) answers its status; the row then holds its default (integers) or stays
// empty (strings).
NTSTATUS ReadRow(NETCONFIGURATION configuration, PCREGISTRY_PARAMETER_ENTRY row, PREGISTRY_BLOCK block,
                 PREGISTRY_STRING_BLOCK strings)
{
    switch (row->Kind) {
    case REGISTRY_KIND_ULONG:
    case REGISTRY_KIND_ULONG_ALT: {
        // The value is handed on even when the query failed. The success flag passed with it tells
        // RegistryStoreInteger whether to use the value or the row's default.
        ULONG value = 0;
        NTSTATUS query =
            NetConfigurationQueryUlong(configuration, NET_CONFIGURATION_QUERY_ULONG_NO_FLAGS, &row->Name, &value);
        NTSTATUS status = RegistryStoreInteger(block, row, static_cast<BOOLEAN>(NT_SUCCESS(query)), value, nullptr);
        // A failure to store outranks the query's result. Otherwise the query's status goes back
        // even though a default was stored, which lets the caller notice that a required value is
        // missing.
        return NT_SUCCESS(status) ? query : status;
    }
    case REGISTRY_KIND_STRING: {
        WDFSTRING text = nullptr;
        NTSTATUS status = NetConfigurationQueryString(configuration, &row->Name, WDF_NO_OBJECT_ATTRIBUTES, &text);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        UNICODE_STRING value;
        // The UNICODE_STRING only points into the framework string object, so the text has to be
        // copied out before that object is deleted.
        WdfStringGetUnicodeString(text, &value);
        // Length counts bytes, not characters: a text of five characters is passed as 10.
        status = RegistryStoreString(strings, row->Destination, value.Buffer, value.Length);
        // Deleted whether or not the copy worked; otherwise each string row would leave an object
        // behind until its parent goes.
        WdfObjectDelete(text);
        return status;
    }
    default:
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
}

ULONG PathChars(PCWSTR path, ULONG capacity)
{
    // Counts up to the terminator but not beyond the capacity, so a buffer without a terminator
    // gives the capacity itself and nothing past its end is read.
    ULONG chars = 0;
    while (chars < capacity && path[chars] != 0) {
        ++chars;
    }
    return chars;
}

// The working wireless mode of port 0 and its HT and VHT switches.
void SetPortPhySwitches(PMP_ADAPTER adapter, PMP_PORT port)
{
    // A configured B/G mode is not kept as such: it is raised to B/G/N on an adapter limited to
    // 2.4 GHz and to VHT on the others. This has to precede the two range tests, which judge the
    // raised mode.
    if (port->WirelessMode == PHY_11BG_MIXED) {
        port->WirelessMode = static_cast<UCHAR>(adapter->Only24G ? PHY_11BGN_MIXED : PHY_11VHT);
    }
    // The range tests depend on the numeric order of the PHY mode constants, so a new mode must be
    // placed with care. The switches are only set here; NdisCommonInitPortUserCfg is what clears
    // them.
    if (port->WirelessMode >= PHY_11ABGN_MIXED && port->WirelessMode <= PHY_11BE) {
        port->Cfg.HtEnabled = 1;
    }
    if (port->WirelessMode >= PHY_11VHT && port->WirelessMode <= PHY_11BE) {
        port->Cfg.VhtEnabled = 1;
    }
}

// Port 0 as an access point: operation mode 4 and, when it has no channel yet, one from the
// adapter's channel list.
void SetAccessPointOperation(PMP_ADAPTER adapter, PMP_PORT port)
{
    port->OpMode = PORT_OP_MODE_AP;
    port->Cfg.RxCheckDupFrame = 0;  // an access point delivers its stations' repeated frames
    // A channel from the configuration wins. Zero means that none has been set yet, and only then
    // is one chosen.
    if (port->Channel.PrimaryChannel != 0) {
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    UCHAR channel = port->Channel.PrimaryChannel;
    // The count is capped at DOMAIN_CHANNEL_MAX so that a larger stored count cannot take the
    // search past the entries of the channel list.
    ULONG count = adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
    // The chooser gets the address of the first entry's channel and the entry size as its stride,
    // so it can step from channel to channel without knowing the entry type.
    NTSTATUS status = RegistryChooseApChannel(&adapter->Country.ChannelList[0].Channel, sizeof(DOMAIN_CHANNEL_ENTRY), count,
                                              adapter->RegistryBlock.ChannelMode,
                                              static_cast<ULONGLONG>(now.QuadPart), &channel);
    if (NT_SUCCESS(status)) {
        // Primary and centre are set to the same channel, as fits a 20 MHz channel. When the
        // choice fails, neither is touched and the primary channel stays 0.
        WriteOnce(port->Channel.PrimaryChannel, channel);
        port->Channel.CentreChannel = channel;
    }
}

}  // namespace

// Reads the configuration into the registry block and then derives everything else from it. The
// order carries the result: the country code is parsed before the working configuration copies it,
// the working configuration is filled before the port defaults read it, and the access-point
// changes come after the defaults they replace. Without port 0 or the common block, the steps that
// need them are skipped. Failing to open the configuration is what makes the function fail.
NTSTATUS QZCxInitNICReadRegParameters(PMP_ADAPTER adapter)
{
    DBG_ENTER(DBG_CONFIG);
    NETCONFIGURATION configuration = nullptr;
    NTSTATUS status = NetDeviceOpenConfiguration(adapter->Device, WDF_NO_OBJECT_ATTRIBUTES, &configuration);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "device configuration not opened: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    PREGISTRY_BLOCK block = &adapter->RegistryBlock;
    PREGISTRY_STRING_BLOCK strings = &g_RegistryStringBlock;
    // The string block is global, so it holds the strings of the latest read. It is reset first so
    // that a string missing this time does not keep its earlier text, and what this function needs
    // from it is parsed before returning.
    RegistryStringBlockInit(strings);
    for (const REGISTRY_PARAMETER_ENTRY& row : g_RegistryParameterTable) {
        NTSTATUS query = ReadRow(configuration, &row, block, strings);
        // An optional row that cannot be read is passed over with its default or an empty string.
        // A required one ends the loop, so the rows after it are not read.
        if (!NT_SUCCESS(query) && row.Required) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "required value not read: 0x%08X", static_cast<unsigned>(query));
            break;
        }
    }
    // The handle is needed for the table rows only; the values read below come from registry keys
    // by path.
    NetConfigurationClose(configuration);

    RegistrySplitRadio(block->Radio, &adapter->RadioState);

    ULONG value = 0;
    // The adapter's switch changes only when the autologger value exists; otherwise it keeps what
    // it had.
    if (NT_SUCCESS(GetHostRegistryValue(kFwLogAutologgerKey, u"FWToHost", &value))) {
        adapter->FwToHost = value;
    }
    WCHAR parameters[DRIVER_REGISTRY_PATH_CHARS];
    // A value under the service's parameters replaces the one from the device configuration. It
    // has to be settled before the firmware names are chosen, since they depend on FWBin.
    if (NT_SUCCESS(RegistryGetDriverParametersPath(parameters, DRIVER_REGISTRY_PATH_CHARS)) &&
        NT_SUCCESS(GetHostRegistryValue(parameters, u"FWBin", &value))) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CONFIG, "\"FWBin\" %u from the service parameters", static_cast<unsigned>(value));
        block->FWBin = value;
    }

    // Firmware paths: built afresh on every read.
    block->BtContainerPath[0] = 0;
    block->BtContainerFileName[0] = 0;
    block->BtFilterServiceName[0] = 0;
    block->WifiContainerPath[0] = 0;
    block->WifiContainerFileName[0] = 0;
    // The names have to be in the block before NdisCommonQueryBigFWPath runs, because it joins
    // them to directories. With FWBin other than 1 that call is left out and both container paths
    // stay empty.
    RegistryChooseFirmwareNames(strings, block->FWBin, block);
    if (block->FWBin == 1) {
        NdisCommonQueryBigFWPath(adapter);
    }

    // Parsed before the working configuration is filled, because that step copies RegCountryCode
    // and the port then copies it from there.
    adapter->Country.RegCountryCode = RegistryParseCountryCode(&strings->Strings[REGISTRY_STRING_COUNTRY_REGION]);
    adapter->Country.CssCode = RegistryParseCssCode(&strings->Strings[REGISTRY_STRING_CSS_CODE]);

    NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter);
    PMP_PORT port = adapter->PortList[0];
    if (port != nullptr) {
        // The defaults write the port's wireless mode, and SetPortPhySwitches then adjusts it and
        // derives the HT and VHT switches from it. In the other order the adjusted mode would be
        // overwritten.
        NdisCommonInitUpdatePortDefaultSetting(port);
        SetPortPhySwitches(adapter, port);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "no port 0: its defaults are not set");
    }

    PADAPTER_WORKING_CFG working = &adapter->WorkingCfg;
    // The rule works on the working copies in place, so it runs after they have been filled from
    // the registry block.
    RegistryApplyWpsVersionRule(&working->WscVersion2, &working->WscVersion2Saved, &working->WSC20Testbed);

    if (port != nullptr) {
        // Moves the three-bit density from bits 19 to 21 of the capability word to bits 2 to 4 of
        // HtDensity and leaves the other bits alone. For example, 0x280000 shifted right by 19 is
        // 5, which is stored as 0x14.
        UCHAR density = static_cast<UCHAR>((port->Cfg.BaCapability >> 19) & 0x7);
        port->Cfg.HtDensity = static_cast<UCHAR>((port->Cfg.HtDensity & ~0x1Cu) | (density << 2));
    }

    PADAPTER_COMMON_BLOCK common = adapter->CommonBlock;
    if (common != nullptr) {
        RegistryParseVendorDesc(&strings->Strings[REGISTRY_STRING_VENDOR_DESC], &common->VendorDescLength,
                                common->VendorDesc);
    }

    // This comes after the port defaults because they write both the duplicate check and the
    // primary channel. Run earlier, its changes would be lost.
    if (block->OpMode == ADAPTER_OP_MODE_AP && port != nullptr) {
        SetAccessPointOperation(adapter, port);
    }

    UCHAR address[REGISTRY_MAC_ADDRESS_LENGTH];
    // A valid configured address becomes the current one, and the flag tells
    // NdisCommonInitCheckMacAddress not to replace it with the permanent address.
    if (NT_SUCCESS(RegistryParseNetworkAddress(&strings->Strings[REGISTRY_STRING_NETWORK_ADDRESS], address))) {
        adapter->AddressConfigured = 1;
        PlatformMoveMemory(adapter->CurrentAddress, address, MAC_ADDR_LEN);
    }

    RegistryParseWpsDeviceName(&strings->Strings[REGISTRY_STRING_WPS_DEV_NAME], &adapter->WpsDevNameLength,
                               adapter->WpsDevName);

    if (port != nullptr) {
        // The bus answers yes to WMM: the flag stays set where the configuration set it.
        if (port->Cfg.WmmCapable) {
            // A non-zero setting is brought down to exactly 1, so a configured 2 is stored as 1; 0
            // stays 0.
            port->Cfg.WmmCapable = 1;
        }
        RegistryApplyBaCapabilityToHt(port->Cfg.BaCapability, &port->Cfg.Ht);
    }

    if (common != nullptr) {
        common->MultipleIrp = block->MultipleIRP;
        common->MultipleIrpCount = static_cast<UCHAR>(block->MultipleIRP ? 5 : 1);
    }

    // The setting is stored one higher than the version it stands for, which leaves 0 free to mean
    // "not configured". A value of 3 gives RomVersion 2, and 1 gives 0.
    if (block->RomVer != 0) {
        adapter->RomVersion = (block->RomVer & 0xFF) - 1;
    }
    DBG_EXIT(DBG_CONFIG, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

NTSTATUS NdisCommonInitNICReadRegParameters(PMP_ADAPTER adapter) { return QZCxInitNICReadRegParameters(adapter); }

// Builds the two container paths in turn, Wi-Fi first, from the image paths of the driver and of
// the Bluetooth filter. The first failure ends the work, so a missing Bluetooth filter costs only
// the Bluetooth path. The caller has emptied both paths beforehand, so one that was not built
// stays empty and does not show an old value.
void NdisCommonQueryBigFWPath(PMP_ADAPTER adapter)
{
    PREGISTRY_BLOCK block = &adapter->RegistryBlock;
    WCHAR service[DRIVER_REGISTRY_PATH_CHARS];
    if (!NT_SUCCESS(RegistryGetDriverServicePath(service, DRIVER_REGISTRY_PATH_CHARS))) {
        return;
    }
    WCHAR image[HAL_REGISTRY_VALUE_CHARS + 1];
    ULONG length = 0;
    NTSTATUS status = HalReadRegistryValue(u"ImagePath", &length, image, service);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "driver image path not read: 0x%08X", static_cast<unsigned>(status));
        return;
    }
    // The registry read gives its length in bytes while the builder wants characters: 100 bytes
    // are 50 characters. The container file is looked for beside the driver's own image.
    status = RegistryBuildSiblingPath(image, length / sizeof(WCHAR), block->WifiContainerFileName,
                                      REGISTRY_FW_PATH_CHARS, block->WifiContainerPath, REGISTRY_FW_PATH_CHARS);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "Wi-Fi container path not built: 0x%08X", static_cast<unsigned>(status));
        return;
    }
    // The Bluetooth filter's service key lies beside the driver's.
    WCHAR filterService[DRIVER_REGISTRY_PATH_CHARS];
    // The same helper serves registry keys, since key paths are also separated by backslashes. The
    // service path comes without a length, so PathChars counts it.
    status = RegistryBuildSiblingPath(service, PathChars(service, DRIVER_REGISTRY_PATH_CHARS), block->BtFilterServiceName,
                                      REGISTRY_FW_PATH_CHARS, filterService, DRIVER_REGISTRY_PATH_CHARS);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "Bluetooth filter service key not built: 0x%08X",
                 static_cast<unsigned>(status));
        return;
    }
    // The image buffer and its length are used again here. That does no harm, because the Wi-Fi
    // path has already been built into the registry block.
    status = HalReadRegistryValue(u"ImagePath", &length, image, filterService);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "Bluetooth filter image path not read: 0x%08X",
                 static_cast<unsigned>(status));
        return;
    }
    status = RegistryBuildSiblingPath(image, length / sizeof(WCHAR), block->BtContainerFileName, REGISTRY_FW_PATH_CHARS,
                                      block->BtContainerPath, REGISTRY_FW_PATH_CHARS);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "Bluetooth container path not built: 0x%08X",
                 static_cast<unsigned>(status));
    }
}

// ================================================================================================
// working configuration and port defaults
// ================================================================================================
namespace {

// The tables hold byte offsets and not pointers, so one constant table serves the registry block
// of whichever adapter is passed to BlockWord.
#define REG_OFFSET(field) offsetof(REGISTRY_BLOCK, field)

// The per-case multi-channel times, in table order.
constexpr size_t kMccTimeRows[MCC_TIME_COUNT] = {
    REG_OFFSET(MccStaTimeNoGOclient),  REG_OFFSET(MccGOTimeNoGOclient),   REG_OFFSET(MccStaTimeGOLTSTALT),
    REG_OFFSET(MccGOTimeGOLTSTALT),    REG_OFFSET(MccStaTimeGOHTSTALT),   REG_OFFSET(MccGOTimeGOHTSTALT),
    REG_OFFSET(MccStaTimeGOVHTSTALT),  REG_OFFSET(MccGOTimeGOVHTSTALT),   REG_OFFSET(MccStaTimeGOLTSTAHT),
    REG_OFFSET(MccGOTimeGOLTSTAHT),    REG_OFFSET(MccStaTimeGOHTSTAHT),   REG_OFFSET(MccGOTimeGOHTSTAHT),
    REG_OFFSET(MccStaTimeGOVHTSTAHT),  REG_OFFSET(MccGOTimeGOVHTSTAHT),   REG_OFFSET(MccStaTimeGOLTSTAVHT),
    REG_OFFSET(MccGOTimeGOLTSTAVHT),   REG_OFFSET(MccStaTimeGOHTSTAVHT),  REG_OFFSET(MccGOTimeGOHTSTAVHT),
    REG_OFFSET(MccStaTimeGOVHTSTAVHT), REG_OFFSET(MccGOTimeGOVHTSTAVHT),  REG_OFFSET(MccStaTimeGCLTSTALT),
    REG_OFFSET(MccGCTimeGCLTSTALT),    REG_OFFSET(MccStaTimeGCHTSTALT),   REG_OFFSET(MccGCTimeGCHTSTALT),
    REG_OFFSET(MccStaTimeGCLTSTAHT),   REG_OFFSET(MccGCTimeGCLTSTAHT),    REG_OFFSET(MccStaTimeGCHTSTAHT),
    REG_OFFSET(MccGCTimeGCHTSTAHT),    REG_OFFSET(MccStaTimeGCLTSTAVHT),  REG_OFFSET(MccGCTimeGCLTSTAVHT),
    REG_OFFSET(MccStaTimeGCHTSTAVHT),  REG_OFFSET(MccGCTimeGCHTSTAVHT),
};

// The throughput-threshold words, in table order.
constexpr size_t kThroughputRows[THROUGHPUT_THRESHOLD_COUNT] = {
    REG_OFFSET(HLegacy11g), REG_OFFSET(H11nBW20), REG_OFFSET(H11nBW40), REG_OFFSET(H11xBW20), REG_OFFSET(H11xBW40),
    REG_OFFSET(MLegacy11g), REG_OFFSET(M11nBW20), REG_OFFSET(M11nBW40), REG_OFFSET(M11xBW20), REG_OFFSET(M11xBW40),
    REG_OFFSET(LLegacy11g), REG_OFFSET(L11nBW20), REG_OFFSET(L11nBW40), REG_OFFSET(L11xBW20), REG_OFFSET(L11xBW40),
};
// The 3503's threshold words, in the same order, whatever the configuration says.
constexpr ULONG kThroughput3503[THROUGHPUT_THRESHOLD_COUNT] = {
    0x80008,  0x200020, 0x400040, 0x480048, 0x900090, 0x40004,  0x100010, 0x200020,
    0x300030, 0x400040, 0x30003,  0x80008,  0x100010, 0x180018, 0x200020,
};

#undef REG_OFFSET

// Gives a reference, so the same access both reads a setting and overwrites it. The offset is not
// checked: it has to be that of a ULONG field of the block, as the tables above supply.
ULONG& BlockWord(PREGISTRY_BLOCK block, size_t offset)
{
    return *reinterpret_cast<ULONG*>(reinterpret_cast<PUCHAR>(block) + offset);
}

constexpr ULONGLONG kHundredNanosecondsPerSecond = kUnitsPerSecond;
constexpr USHORT kHtBlockAckWindow = 64;  // MPDUs: the largest HT and VHT block-ack window

// Wireless mode of "CurrPhyMode".
UCHAR WirelessModeOfPhyMode(PMP_ADAPTER adapter, UCHAR phyMode, UCHAR current)
{
    // A lower number asks for a newer mode, and only 0 depends on the chip: 802.11be on the third
    // generation, 802.11ax on the others. An unknown number keeps the wireless mode that was
    // configured directly.
    switch (phyMode) {
    case 4: return PHY_11ABG_MIXED;
    case 3: return PHY_11N;
    case 2: return PHY_11VHT;
    case 1: return PHY_11He;
    case 0: return static_cast<UCHAR>(HalIsThirdGeneration(adapter->DeviceId) ? PHY_11BE : PHY_11He);
    default: return current;
    }
}

bool IsSecondOrThirdGeneration(USHORT deviceId)
{
    const UCHAR generation = HalDeviceGeneration(deviceId);
    return generation == CHIP_GENERATION_SECOND || generation == CHIP_GENERATION_THIRD;
}

// Fills the Wi-Fi Direct and multi-channel part of the working configuration from the registry
// block. NdisCommonInitUpdatePortDefaultSetting later copies the finished structure to the port,
// so this has to run first.
void CopyP2pMcc(PMP_ADAPTER adapter)
{
    PREGISTRY_BLOCK block = &adapter->RegistryBlock;
    PWORKING_P2P_MCC_CFG p2p = &adapter->WorkingCfg.P2pMcc;
    p2p->WifiDirectControl = block->WifiDirectControl;
    // A listen channel of 0 counts as not configured and becomes channel 11.
    p2p->WfdListenChannel = block->WfdListenChannel != 0 ? block->WfdListenChannel : 11;
    MCC_QUOTA_SETTINGS& q = p2p->Quota;
    q.DynamicDbdcEnable = block->ZivDynamicDbdcEnable;
    q.AaModeDbdcEnable = block->ZivAAModeDbdcEnable;
    q.SapStayTimeEnable = block->SAPStayTimeEnable;
    q.MccStayTimeEnable = block->MccStayTimeEnable;
    // The quotas are scaled from milliseconds to microseconds, whatever the setting's name says: a
    // configured 30 is stored as 30000.
    q.StaQuota = block->MccStaQuotaTimeInUs * kMicrosecondsPerMillisecond;
    q.GoQuota = block->MccP2pGOQuotaTimeInUs * kMicrosecondsPerMillisecond;
    q.GoBrakeTime = block->MccP2pGOBrakeTimeInUs * kMicrosecondsPerMillisecond;
    q.GcQuota = block->MccP2pGCQuotaTimeInUs * kMicrosecondsPerMillisecond;
    q.StaGcQuota = block->MccP2pStaGCQuotaTimeInUs * kMicrosecondsPerMillisecond;
    q.GoMcastConQuota = block->MccP2pGOMcastConQuotaTimeInUs * kMicrosecondsPerMillisecond;
    q.StaMcastConQuota = block->MccP2pSTAMcastConQuotaTimeInUs * kMicrosecondsPerMillisecond;
    // With the optimisation off, the per-case times are not written and keep whatever they held.
    if (block->HotspotMCCTputOptimization) {
        // The table has to hold the two times for "no group-owner client" first, then the
        // group-owner rows, then the client rows. The assertion catches a changed count but not
        // rows in the wrong order.
        static_assert(2 + MCC_GO_GRID_COUNT + MCC_GC_GRID_COUNT == MCC_TIME_COUNT);
        auto time = [&](ULONG row) { return BlockWord(block, kMccTimeRows[row]) * kMicrosecondsPerMillisecond; };
        q.StaNoGoClientQuota = time(0);
        q.GoNoGoClientQuota = time(1);
        for (ULONG i = 0; i < MCC_GO_GRID_COUNT; ++i) {
            q.GoGrid[i] = time(2 + i);
        }
        for (ULONG i = 0; i < MCC_GC_GRID_COUNT; ++i) {
            // The client rows start after the two single times and the whole group-owner grid,
            // hence the double offset.
            q.GcGrid[i] = time(2 + MCC_GO_GRID_COUNT + i);
        }
    }

    // Group-owner channel and band: a configured channel turns the automatic band choice off.
    p2p->AutoWfdGOOpChannel = block->AutoWfdGOOpChannel;
    // Three cases follow from here. A configured channel 6 is used and the band choice is off;
    // channel 0 with the band choice on stays 0; channel 0 with the band choice off becomes 11.
    p2p->AutoWfdBandEnable = block->WfdGOOperatingChannel != 0 ? 0 : block->AutoWfdBandEnable;
    p2p->WfdGOOperatingChannel = block->WfdGOOperatingChannel;
    if (p2p->WfdGOOperatingChannel == 0 && !p2p->AutoWfdBandEnable) {
        p2p->WfdGOOperatingChannel = 11;
    }
    // The ECSA setting counts only while the band is chosen automatically; a fixed channel turns
    // it off.
    p2p->P2pEcsaEnable = p2p->AutoWfdBandEnable ? block->P2PECSAEnable : 0;
    p2p->P2pGoBand = block->P2P_GO_Band;
    // One of the two conditions holds by now, since channel 0 without automatic choice has just
    // become 11.
    if (p2p->WfdGOOperatingChannel != 0 || p2p->AutoWfdBandEnable) {
        adapter->WfdPhyMode = static_cast<UCHAR>(block->WfdPhyMode);
        // This case replaces the band, channel and ECSA values copied above, so it has to stay
        // after them. The channel it sets, 36, lies in the 5 GHz band.
        if (block->WfdPhyMode == 3 && adapter->HalInfo.MaxBandwidth > 2) {
            p2p->P2pGoBand = 3;
            p2p->AutoWfdGOOpChannel = 36;
            p2p->P2pEcsaEnable = 0;
        }
    }
}

}  // namespace

// First corrects the registry block itself for the PHY mode, the 6 GHz selection and the chip, and
// then copies it to the working configuration. The corrections stay in the block on purpose of
// order: the port defaults read many settings straight from it, so they see the corrected values
// too.
void NdisCommonInitCopyRegistryToDriverDefaultSetting(PMP_ADAPTER adapter)
{
    PREGISTRY_BLOCK block = &adapter->RegistryBlock;
    PADAPTER_WORKING_CFG working = &adapter->WorkingCfg;

    block->WirelessMode = WirelessModeOfPhyMode(adapter, block->CurrPhyMode, block->WirelessMode);
    // With a 6 GHz bandwidth selection present, bits 1 to 3 are cleared in both words and the
    // others kept: 0x1F becomes 0x11.
    if (block->BWSelection6G != 0) {
        block->Config_6G &= ~0xEu;
        block->Config_11AX &= ~0xEu;
    }
    if (IsSecondOrThirdGeneration(adapter->DeviceId)) {
        // Sets bits 7 and 8 in addition to what was configured.
        block->Config_11AX |= 0x180;
    }
    // The chip's own words are written over the configured ones in the block, before the loop
    // further down splits them into halves.
    if (HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_OWN_THROUGHPUT)) {
        for (ULONG i = 0; i < THROUGHPUT_THRESHOLD_COUNT; ++i) {
            BlockWord(block, kThroughputRows[i]) = kThroughput3503[i];
        }
    }

    working->TransmitSetting = block->TransmitSetting;
    working->WirelessMode = block->WirelessMode;
    working->WirelessModeCopy = block->WirelessMode;
    working->BaCapability = block->BACapability;
    working->WmmCapable = block->WMMCapable;
    working->L1IdleTime = block->ConnIdleTimeForL1;
    working->CountryCode = adapter->Country.RegCountryCode;
    (void)HalCallOptional(adapter->HalOps.LowPowerEnableInit, adapter);

    CopyP2pMcc(adapter);
    working->Hotspot2gCh = block->Hotspot2gCh;
    working->Hotspot5gCh = block->Hotspot5gCh;

    working->ChannelMode = block->ChannelMode;
    working->PreferABand = block->PreferABand;
    working->SmartScan = block->SmartScan;
    working->FastRoamingSensitivity = block->FastRoamingSensitivity;
    working->BeaconLostTime = block->BeaconLostTime;
    working->KeepReconnectCnt = block->KeepReconnectCnt;
    // Seconds become 100-nanosecond units, so 10 s is stored as 100,000,000. The product is 64
    // bits wide because from 430 s on it would no longer fit in 32.
    working->StaBcnLostTime = static_cast<ULONGLONG>(block->StaBcnLostTime) * kHundredNanosecondsPerSecond;
    working->ScanListByRssi = block->ScanListByRssi;
    working->SuppressScan = block->SuppressScan;
    working->AutoChannelSelect = block->AutoChannelSelect;
    working->ScanAgeOutTime = block->ScanAgeOutTime;
    working->RssiDelta = block->RssiDelta;

    working->WscVersion2 = block->WSCVersion2;
    working->WscHwPBCMode = block->WscHwPBCMode;
    working->WSC20Testbed = block->WSC20Testbed;

    working->LEDCtlBySW = block->LEDCtlBySW;
    working->LEDMode = block->LEDMode;
    working->LEDConfig = block->LEDConfig;
    working->LEDAct = block->LEDAct;
    working->LEDPolarity = block->LEDPolarity;
    working->LedCustMode = block->LedCustMode;

    working->ETxBfEn = block->ETxBfEn;
    working->ETxBfTimeout = block->ETxBfTimeout;
    working->ETxBfNonCompressedFeedback = block->ETxBfNonCompressedFeedback;

    adapter->OpMode = block->OpMode;

    working->AutoReconnect = block->AutoReconnect;
    working->NetworkType = block->NetworkType;
    working->AdhocOfdm = block->AdhocOfdm;
    working->AdhocNMode = block->AdhocNMode;
    working->AdhocNForceMulticastRate = block->AdhocNForceMulticastRate;
    working->Adhoc5GDisable = block->Adhoc5GDisable;
    working->AdhocN40MHzAllowed = block->AdhocN40MHzAllowed;
    working->AdhocN14Ch40MHzAllowed = block->AdhocN14Ch40MHzAllowed;
    working->PSMode = block->PSMode;
    working->LinkSpeedStatus = block->LinkSpeedStatus;
    working->MFPC = block->MFPC;
    working->LinkQualitySetting = block->LinkQualitySetting;
    working->Feature11n = block->Feature11n;

    for (ULONG i = 0; i < THROUGHPUT_THRESHOLD_COUNT; ++i) {
        // Each word carries two thresholds, the high one in the upper 16 bits and the low one in
        // the lower. The word 0x900040, for instance, would give 0x90 and 0x40.
        ULONG word = BlockWord(block, kThroughputRows[i]);
        working->ThroughputHigh[i] = static_cast<USHORT>(word >> 16);
        working->ThroughputLow[i] = static_cast<USHORT>(word & 0xFFFF);
    }
    working->HSignal = block->HSignal;
    working->MSignal = block->MSignal;
    working->IdleThreshold = block->IdleThreshold;

    for (ULONG i = 0; i < THERMAL_ADMISSION_COUNT; ++i) {
        // One word packs a threshold per byte, lowest byte first.
        working->TherAdm[i] = (block->TherAdm >> (8 * i)) & 0xFF;
        // The first two thresholds have a floor of 100 unless they are 0: a byte of 80 becomes
        // 100, while 0 and 120 stay as they are. The later ones are taken unchanged.
        if (i < 2 && working->TherAdm[i] >= 1 && working->TherAdm[i] <= 99) {
            working->TherAdm[i] = 100;
        }
    }

    working->LastChannel = block->LastChannel;
    working->LastBand = block->LastBand;
    working->FixedValue = 42;
    // Spectrum management (802.11h) configured: the access point's country maximum and power
    // constraint set the local maximum transmit power, and association requests carry the Power
    // Capability element.
    adapter->Mlme.Req.MaxPowerSwitch = block->IEEE80211H != 0 ? 1 : 0;
}

// Fills the port from two sources: the working configuration for values derived there, and the
// registry block for the rest. It therefore needs NdisCommonInitCopyRegistryToDriverDefaultSetting
// to have run. The caller may still change some results, such as the wireless mode and, for an
// access point, the channel and the duplicate check.
void NdisCommonInitUpdatePortDefaultSetting(PMP_PORT port)
{
    PMP_ADAPTER adapter = port->Adapter;
    PREGISTRY_BLOCK block = &adapter->RegistryBlock;
    PADAPTER_WORKING_CFG working = &adapter->WorkingCfg;
    PPORT_CFG cfg = &port->Cfg;

    port->WirelessMode = working->WirelessMode;
    cfg->WirelessModeCopy[0] = working->WirelessMode;
    cfg->WirelessModeCopy[1] = working->WirelessMode;
    cfg->BaCapability = working->BaCapability;
    cfg->WmmCapable = working->WmmCapable;
    // An access point's stations are admitted up to the highest legacy rate and MCS the station and the
    // port share: nothing configures a lower limit.
    port->Ap.MaxMcs = 33;             // no limit
    port->Ap.MaxLegacyRateIndex = 11;  // 54 Mb/s
    cfg->CountryCode = working->CountryCode;
    cfg->CalibrationOption = block->CalibrationOption;
    cfg->DynamicTxEnhanceSwitching = block->DynamicTxEnhanceSwitching;
    cfg->PMEnable = block->PMEnable;
    cfg->EDCCAEnable = block->EDCCAEnable;
    cfg->EDCCADebug = block->EDCCADebug;
    cfg->Auth360 = block->Auth360;
    cfg->DisableTxRxLdpc = block->DisableTxRxLdpc;
    cfg->FixAPBW20 = block->FixAPBW20;
    cfg->Enable256QamOn24G = block->Reg2G256QAM;
    cfg->DisableVirtualPort = block->DisableVirtualPort;
    cfg->SWChannel = block->SWChannel;
    cfg->SWChannel5G = block->SWChannel5G;
    cfg->APTGN = block->APTGN;
    // A configured channel of 0 is passed on as it is; for an access point it is the sign that a
    // channel must still be chosen.
    WriteOnce(port->Channel.PrimaryChannel, block->Channel);
    cfg->RtsThreshold = block->RtsThresh;
    cfg->FragThreshold = block->FragThresh;
    cfg->BGProtection = block->BGProtection;
    cfg->ShortSlot = block->ShortSlot;
    cfg->IEEE80211H = block->IEEE80211H;
    cfg->CarrierDetect = block->CarrierDetect;
    cfg->TXBurst = block->TXBurst;
    // With U-APSD support on, port 0 gets it for all its access categories, whatever the separate
    // settings say. The other ports, and port 0 without the support, follow those settings.
    if (block->UAPSDSupport && port->PortNumber == 0) {
        cfg->ApsdCapable = 1;
        for (UCHAR& ac : cfg->ApsdAc) {
            ac = 1;
        }
        // The bit goes into the registry block, which the whole adapter shares, and the other
        // branch does not clear it.
        SetBitsOnce(block->Hlk_feature_optional, 0x80);
    } else {
        cfg->ApsdCapable = block->APSDCapable;
        cfg->ApsdAc[0] = block->APSDAC_BE;
        cfg->ApsdAc[1] = block->APSDAC_BK;
        cfg->ApsdAc[2] = block->APSDAC_VI;
        cfg->ApsdAc[3] = block->APSDAC_VO;
    }
    // The port's one HT transmit word starts from "TransmitSetting" (the adapter's working copy holds the
    // same value); the PHY-mode setting reads it and writes its bandwidth and rate back.
    cfg->TransmitSetting = block->TransmitSetting;
    cfg->DLSCapable = block->DLSCapable;
    cfg->DirectMode = block->DirectMode;
    cfg->PSPXlink = block->PSPXlink;
    // The port gets its own copy of the structure, so a later change in the working configuration
    // does not reach it by itself.
    cfg->P2pMcc = working->P2pMcc;
    // "P2PAckCheck": the port's Wi-Fi Direct action frames ask the firmware for their transmit status.
    port->P2pAckCheck = block->P2PAckCheck != 0 ? 1 : 0;
    cfg->ProhibitTKIPonHT = block->ProhibitTKIPonHT;
    cfg->Ch14BOnly = block->Ch14BOnly;
    cfg->TxPowerDefault = block->TxPowerDefault;
    cfg->WepConnectCheckEncry = block->WepConnectCheckEncry;
    cfg->MPolicy = block->MPolicy;
    cfg->EnablePPAD = block->EnablePPAD;
    cfg->RxCheckDupFrame = block->RxCheckDupFrame;
    cfg->EnduranceTest = block->EnduranceTest;
    working->ScanAgeOutTime = block->ScanAgeOutTime;
}

// Puts a port back to built-in defaults that do not come from the registry. It overwrites settings
// that NdisCommonInitUpdatePortDefaultSetting also writes, among them the channel, the fragment
// threshold and the wireless mode, so whichever of the two runs last decides them.
void NdisCommonInitPortUserCfg(PMP_PORT port, UCHAR keepBssIndex)
{
    PMP_ADAPTER adapter = port->Adapter;
    PPORT_CFG cfg = &port->Cfg;
    // 2346 bytes is the top of the 802.11 threshold range, so frames are not fragmented by
    // default.
    cfg->FragThreshold = 2346;
    for (ULONG& mask : cfg->RateMask) {
        mask = 0x03FF002F;
    }
    // Bits 0, 1 and 4 are cleared and bit 5 is set; the other connection flags survive the reset.
    ClearBitsOnce(port->ConnectionFlags, 0x13u);
    SetBitsOnce(port->ConnectionFlags, 0x20u);
    cfg->UserWord = 0xFF00;
    cfg->UserState = 1;

    ULONG modes = 0;
    // Each operation mode is asked for by its own code and the answers are merged into one mask.
    for (ULONG code : {1u, 2u, 4u}) {
        modes |= NdisWdiGetOpModeValue(adapter, code);
    }
    ULONG ndisVersion = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    // The three further codes are asked for only from NDIS 6.30 on. Without a common block the
    // version counts as 0, so they are left out.
    if (ndisVersion >= NDIS_VERSION_630) {
        for (ULONG code : {8u, 16u, 32u}) {
            modes |= NdisWdiGetOpModeValue(adapter, code);
        }
    }
    cfg->SupportedOpModes = modes;

    // A non-zero argument keeps both indexes, the own-MAC index as well as the BSS index.
    if (!keepBssIndex) {
        port->BssIndex = 255;
        port->OwnMacIndex = 255;
    }
    cfg->UserValue = 4;
    WriteOnce(port->Channel.PrimaryChannel, 11);
    port->Channel.CentreChannel = 11;
    cfg->Ht = REGISTRY_HT_SETTINGS{};
    cfg->HtDensity = 0;
    cfg->HtEnabled = 0;
    cfg->VhtEnabled = 0;
    // Clears bits 18 to 21, then sets bits 0 to 15 and bit 17; bit 16 and those above 21 are kept.
    // The density in bits 19 to 21 is thus 0, matching the HtDensity reset above: 0x3C0000 becomes
    // 0x2FFFF.
    cfg->BaCapability = (cfg->BaCapability & ~(0xFu << 18)) | 0x2FFFF;
    // The HT/VHT block-ack window: the station record's window for an HT or VHT peer, the window of the
    // agreements link up opens and the bound of a peer's request. No setting names it; at 0 the firmware
    // would be told to take no frame of any agreement. 64 MPDUs is the largest HT and VHT window.
    port->BaWindowLimit = kHtBlockAckWindow;
    WRITE_PHY_CFG_BW(adapter, &cfg->PhyCfg, 0);
    WRITE_PHY_CFG_MCS(adapter, &cfg->PhyCfg, 15);
    WRITE_PHY_CFG_SHORT_GI(adapter, &cfg->PhyCfg, 0);
    WRITE_PHY_CFG_STBC(adapter, &cfg->PhyCfg, 0);
    // Takes away bits 5, 10 and 15 and leaves the other capabilities as they were.
    cfg->CapabilityWord = static_cast<USHORT>(cfg->CapabilityWord & ~((1u << 5) | (1u << 10) | (1u << 15)));
    cfg->ShortSlot = 1;
    cfg->Enable256QamOn24G = 0;
    port->WirelessMode = PHY_11VHT;
    // The ignored argument; the port number decides whether the station's 64-bit value is kept.
    NdisCommonResetAdapterCfg(adapter, nullptr, static_cast<UCHAR>(port->PortNumber));
}

// Sets the adapter's remaining user settings and port 0's scan parameters. It reads the wireless
// mode from the working configuration, so that has to be filled first. Without port 0 only the
// port's part is skipped.
void UserCfgInit(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "no adapter");
        return;
    }
    PMP_PORT port = adapter->PortList[0];
    if (port != nullptr) {
        // KOVAInitPhyType is what sets the adapter's band word, so the port gets that value only
        // if it has already run.
        port->Cfg.BandWord = adapter->BandWord;
        OBSS_SCAN_PARAMS& obss = port->ObssScanParams;
        obss.DelayFactor = 5;
        obss.TriggerScanInterval = 900;
        // The delay is the product of the two values above, 5 times 900, so the three have to be
        // changed together.
        obss.Delay = 4500;
        obss.PassiveDwell = 20;
        obss.ActiveDwell = 10;
        obss.PassiveTotalPerChannel = 200;
        obss.ActiveTotalPerChannel = 20;
        obss.ActivityThreshold = 25;
    }
    // Both antenna paths start at 2, one in each half of the low byte, as KOVAsetAntennaPath would
    // pack them; the high byte is kept.
    adapter->AntennaPath = static_cast<USHORT>((adapter->AntennaPath & 0xFF00) | 0x22);
    adapter->Xmit.LastEchoRequestTime = 0;
    adapter->Xmit.PowerConsumptionPeriod = 0;

    PREGISTRY_BLOCK block = &adapter->RegistryBlock;
    PADAPTER_WORKING_CFG working = &adapter->WorkingCfg;
    working->UserWirelessMode = working->WirelessMode;
    working->AMPDUTx = block->AMPDUTx;
    working->AMPDURx = block->AMPDURx;
    working->AMSDUTx = block->AMSDUTx;
    working->AMSDURx = block->AMSDURx;
    working->CapWord = adapter->HalInfo.CapWord;
    for (ULONG i = 0; i < 4; ++i) {
        // Spreads the four lowest capability bits over separate bytes, lowest first: binary 0101
        // gives 1, 0, 1, 0.
        working->CapBits[i] = static_cast<UCHAR>((adapter->HalInfo.CapBits >> i) & 1);
    }
    working->EnDefaultIotApRule = block->EnDefaultIotApRule;
    working->IcsTimeSyncCnt = block->IcsTimeSyncCnt;
    working->ApsdCapable = block->APSDCapable;
    // These are the configured values; the full set that U-APSD support gives port 0 is not
    // reflected here.
    working->ApsdAc[0] = block->APSDAC_BE;
    working->ApsdAc[1] = block->APSDAC_BK;
    working->ApsdAc[2] = block->APSDAC_VI;
    working->ApsdAc[3] = block->APSDAC_VO;

    adapter->ScanPhase[0] = 1;
    adapter->ScanPhase[1] = 1;
    // The registry's "ChannelMode" serves only the access-point channel chosen while the
    // configuration is read.
    working->ChannelMode = 1;
    adapter->IotApRuleMatched = 0;
    (void)WdiUpdateCntlBlock(adapter, nullptr, WDI_TASK_ROW_NONE);
}

namespace {

// Rates are in units of 500 kb/s, so 2 is 1 Mb/s, 11 is 5.5 Mb/s, 22 is 11 Mb/s and 108 in the
// tables below is 54 Mb/s.
constexpr UCHAR kHrDsssRates[] = {2, 4, 11, 22};
constexpr UCHAR kErpRates[] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
constexpr UCHAR kErpBasicRates[] = {2, 4, 11, 22, 12, 24, 48};
constexpr UCHAR kOfdmRates500k[] = {12, 18, 24, 36, 48, 72, 96, 108};
constexpr UCHAR kOfdmBasicRates[] = {12, 24, 48};

// The array sizes become the counts, so a table can grow without a second number to update, and
// one too long for the record fails to compile. The record is cleared first, which leaves the
// unused entries at zero.
template <size_t N, size_t M>
void SetRates(PPHY_RATE_SET set, const UCHAR (&supported)[N], const UCHAR (&basic)[M])
{
    static_assert(N <= PHY_RATE_SET_MAX && M <= PHY_RATE_SET_MAX, "rate sets fit their record");
    *set = PHY_RATE_SET{};
    set->SupportedCount = static_cast<UCHAR>(N);
    for (size_t i = 0; i < N; ++i) {
        set->Supported[i] = supported[i];
    }
    set->BasicCount = static_cast<UCHAR>(M);
    for (size_t i = 0; i < M; ++i) {
        set->Basic[i] = basic[i];
    }
}

}  // namespace

// Publishes the PHY types and rate sets for the bands the adapter supports and sets its band word.
// It needs both the common block and the PHY-type list; if either is missing, nothing is changed,
// the band word included.
void KOVAInitPhyType(PMP_ADAPTER adapter)
{
    PADAPTER_COMMON_BLOCK common = adapter->CommonBlock;
    PSUPPORTED_PHY_TYPES list = adapter->SupportedPhyTypes;
    if (common == nullptr || list == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CONFIG, "no common block or PHY-type list");
        return;
    }
    SetRates(&common->HrDsssRates, kHrDsssRates, kHrDsssRates);
    // SetRates needs a basic table, so the supported one is passed twice, and the count set to 0
    // afterwards declares that there are no basic rates.
    common->HrDsssRates.BasicCount = 0;
    SetRates(&common->ErpRates, kErpRates, kErpBasicRates);
    // An adapter limited to 2.4 GHz offers no OFDM type. Its OFDM rates are cleared so that no
    // earlier set remains, and its default channel is left alone.
    if (adapter->Only24G) {
        adapter->BandWord = 1;
        list->NumberOfEntries = 2;
        list->PhyTypes[0] = PHY_TYPE_HRDSSS;
        list->PhyTypes[1] = PHY_TYPE_ERP;
        common->OfdmRates = PHY_RATE_SET{};
        return;
    }
    adapter->BandWord = 2;
    list->NumberOfEntries = 3;
    list->PhyTypes[0] = PHY_TYPE_HRDSSS;
    list->PhyTypes[1] = PHY_TYPE_OFDM;
    list->PhyTypes[2] = PHY_TYPE_ERP;
    SetRates(&common->OfdmRates, kOfdmRates500k, kOfdmBasicRates);
    // Channel 36 lies in the 5 GHz band, which only the adapters that get this far support.
    adapter->DefaultChannel = 36;
}

// Derives the pairwise and group cipher and a policy number from the port's authentication
// algorithm, which must be set first. The extra ciphers and their flag are written only in some
// cases and otherwise keep their earlier values.
void KOVASetDefaultCipher(PMP_ADAPTER adapter, PMP_PORT port)
{
    constexpr ULONG kGcmp256 = 9;
    PPORT_CFG cfg = &port->Cfg;
    ULONG policy;
    switch (cfg->AuthAlgorithm) {
    case 1:
    case 2:
        cfg->PairwiseCipher = DOT11_CIPHER_ALGO_WEP;
        cfg->GroupCipher = DOT11_CIPHER_ALGO_WEP;
        cfg->ExtraCipher[0] = 5;
        cfg->ExtraCipher[1] = 1;
        policy = cfg->AuthAlgorithm == 1 ? 4 : 3;
        break;
    case 3:
    case 4:
    case 6:
    case 7:
    case 0x80000000u:
    case 0x80000001u:
        cfg->PairwiseCipher = DOT11_CIPHER_ALGO_CCMP;
        cfg->GroupCipher = DOT11_CIPHER_ALGO_CCMP;
        policy = 1;
        // With network type 1 the main ciphers stay CCMP, but extra ciphers are listed and the
        // policy rises from 1 to 4, which also empties the group default below.
        if (adapter->WorkingCfg.NetworkType == 1) {
            cfg->ExtraCipher[0] = 2;
            cfg->ExtraCipher[1] = 5;
            cfg->ExtraCipherFlag = 1;
            policy = 4;
        }
        break;
    case 8:
        cfg->PairwiseCipher = kGcmp256;
        cfg->GroupCipher = kGcmp256;
        policy = 1;
        break;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "authentication algorithm 0x%X: ciphers unchanged",
                 static_cast<unsigned>(cfg->AuthAlgorithm));
        // Policy 0 goes with ciphers left untouched, so the group default below repeats whatever
        // group cipher the port already had.
        policy = 0;
        break;
    }
    cfg->CipherPolicy = policy;
    // Only policies 0 and 1 have a group default. Algorithm 8 has policy 1 and gets GCMP-256,
    // while algorithm 1 has policy 4 and gets 0.
    cfg->GroupCipherDefault = policy <= 1 ? cfg->GroupCipher : 0;
}

// Packs the two paths into the low byte, the second in the upper half and the first in the lower:
// paths 1 and 2 give 0x21. A path above 2 refuses the whole call and the old pair stays.
void KOVAsetAntennaPath(PMP_ADAPTER adapter, UCHAR first, UCHAR second)
{
    if (first > 2 || second > 2) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CONFIG, "antenna paths %u and %u refused", first, second);
        return;
    }
    // A link down on the MLME thread sets the paths while the periodic work and the data paths read them.
    ReplaceBitsOnce(adapter->AntennaPath, 0x00FFu, (second << 4) | first);
}

// Answers the first path only, from the lower half of the byte: after paths 1 and 2 were set, it
// gives 1.
UCHAR KOVAGetAntennaPath(PMP_ADAPTER adapter) { return static_cast<UCHAR>(ReadOnce(adapter->AntennaPath) & 0x0F); }

// Settles the address in order of precedence: a configured one, then the permanent one, then a
// made-up one. It relies on AddressConfigured, so the configuration has to be read before this
// runs.
NTSTATUS NdisCommonInitCheckMacAddress(PMP_ADAPTER adapter)
{
    if (!adapter->AddressConfigured) {
        bool allZero = true;
        bool allOnes = true;
        for (UCHAR b : adapter->PermanentAddress) {
            allZero = allZero && b == 0x00;
            allOnes = allOnes && b == 0xFF;
        }
        // An all-ones address is what a blank EEPROM reads back: no more an address than zeros.
        if (allZero || allOnes) {
            // In 0x02 the "locally administered" bit is set and the group bit is clear, so the
            // made-up address is a valid unicast one.
            adapter->PermanentAddress[0] = 0x02;
            adapter->PermanentAddress[1] = 0x3F;
            adapter->PermanentAddress[2] = 0xA7;
            // Only the octets from the fourth on are random. The result is kept as the permanent
            // address, so another call finds it there and does not draw a new one.
            for (ULONG i = 3; i < MAC_ADDR_LEN; ++i) {
                adapter->PermanentAddress[i] = RandomOctetGet(adapter);
            }
        }
        PlatformMoveMemory(adapter->CurrentAddress, adapter->PermanentAddress, MAC_ADDR_LEN);
    }
    PMP_PORT port = adapter->PortList[0];
    // Port 0 takes over the current address in either case, configured or not.
    if (port != nullptr) {
        PlatformMoveMemory(port->MacAddress, adapter->CurrentAddress, MAC_ADDR_LEN);
    }
    return STATUS_SUCCESS;
}
