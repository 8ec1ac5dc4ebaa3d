// Net adapters, ports and the Wi-Fi Direct device that WiFiCx asks for: the create-adapter and
// create-Wi-Fi-Direct-device entry points, port creation, the data-path capabilities and the start
// of a net adapter, its receive filter and the return of its receive buffers.
#include <cstring>

#include "Common/cnm.h"
#include "Common/common.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wificx/rxqueue.h"
#include "platform/wificx/txqueue.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// MAC-address kind of the ports' derived addresses.
constexpr UCHAR kMacKindPort = 4;
// MAC-address indexes of the roles.
constexpr UCHAR kMacIndexStation = 1;
constexpr UCHAR kMacIndexWfdDevice = 2;
// Access points own the three consecutive indexes 3, 4 and 5, since ChooseMacIndex adds 0 to 2 to
// this base.
constexpr UCHAR kMacIndexFirstAp = 3;
// First index after the access-point range; giving the access points a fourth address would
// collide with it.
constexpr UCHAR kMacIndexSecondRole = 6;
// Extended Capabilities, first octet: bit 2, extended channel switching.
constexpr UCHAR kExtCapExtendedChannelSwitching = 0x04;

// ---- steps whose services come with other subsystems ----------------------------------------------
// Port 0's firmware BSS: bound to a slot (cnmInitAndGetBssIndexForPort) and, when its network is not
// active in the firmware yet, activated (QzCmdActivateDeactivateNetwork (adapter, index, 1)).
void BindAndActivateStationBss(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The slot comes first because the activation below names the network by port->BssIndex.
    if (cnmInitAndGetBssIndexForPort(adapter, port, 0, FALSE) == nullptr) {
        // No slot: the port keeps no BSS index the firmware knows, so there is nothing to activate.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "port %u: no firmware BSS slot", static_cast<unsigned>(port->PortNumber));
        return;
    }
    if (port->NetworkActivation[0] == 0) {
        NTSTATUS status = QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1);
        // A failed activation is traced and goes no further. The function has no result, so
        // QZCxCreatePort still returns success for port 0.
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "BSS %u not activated: 0x%08X", static_cast<unsigned>(port->BssIndex),
                     static_cast<unsigned>(status));
        }
    }
}

// A port other than 0 takes port 0's receive packet filter and sends it to the firmware
// (QzCmdSetCurrentPacketFilter); the sender's status.
NTSTATUS SendPortPacketFilter(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMP_PORT port0 = adapter->PortList[0];
    // Without a port 0 there is no filter to inherit, and the new port starts with filter 0.
    const ULONG filter = port0 != nullptr ? port0->CurrentPacketFilter : 0;
    return QzCmdSetCurrentPacketFilter(adapter, port, filter);
}

// The multicast list to the firmware through port 0 (QzCmdSetMulticastList).
NTSTATUS SendMulticastList(PMP_ADAPTER adapter, const MULTICAST_LIST& list)
{
    // The length is in bytes, not entries: three addresses give 3 x 6 = 18. Port 0 carries the
    // list whichever net adapter received it, because the list is kept once per adapter.
    return QzCmdSetMulticastList(adapter, adapter->PortList[0], &list.Addresses[0][0], list.Count * MAC_ADDR_LEN);
}

// ---- port creation -------------------------------------------------------------------------------------
UCHAR ChooseMacIndex(PMP_ADAPTER adapter, ULONG number, ULONG flags)
{
    // A missing common block counts as version 0, so it takes the branch below and the port number
    // itself becomes the index. The cast there loses nothing, as QZCxCreatePort has already
    // brought the number below MP_MAX_PORTS.
    ULONG ndisVersion = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    if (ndisVersion < NDIS_VERSION_630) {
        return static_cast<UCHAR>(number);
    }
    // The first match wins, so the order of these tests matters. Station and Wi-Fi Direct device
    // are tested as bits, using the values NdisWdiGetOpModeValue supplies, while the access point
    // further down needs the flags to equal QZCX_PORT_FLAGS_AP exactly.
    if ((flags & NdisWdiGetOpModeValue(adapter, 1)) != 0) {
        return kMacIndexStation;
    }
    if ((flags & NdisWdiGetOpModeValue(adapter, 8)) != 0) {
        return kMacIndexWfdDevice;
    }
    if (flags == QZCX_PORT_FLAGS_AP) {
        // The first free of the three access-point addresses; when all are taken, the first again.
        for (UCHAR i = 0; i < 3; ++i) {
            if (adapter->ApAddressUsed[i] == 0) {
                // Marking the entry makes the next access point get a different address. With
                // ApAddressUsed at 1, 0, 0 the loop stops at i = 1, marks it and returns 3 + 1 =
                // 4. With all three marked, index 3 is shared and no mark changes.
                adapter->ApAddressUsed[i] = 1;
                return static_cast<UCHAR>(kMacIndexFirstAp + i);
            }
        }
        return kMacIndexFirstAp;
    }
    if (number != 0 && (flags & NdisWdiGetOpModeValue(adapter, 2)) != 0) {
        adapter->SecondRoleAddressUsed = 1;
        return kMacIndexSecondRole;
    }
    return static_cast<UCHAR>(number);
}

// The first failing step's status, traced; the adapter initialisation object goes back.
NTSTATUS FailCreateAdapter(NETADAPTER_INIT* adapterInit, PCSTR step, NTSTATUS status)
{
    // Hands the status back unchanged, so a failing step in EvtWiFiDeviceCreateAdapter can trace,
    // give back the initialisation object and leave in one return statement.
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "create adapter: %s failed: 0x%08X", step, static_cast<unsigned>(status));
    NetAdapterInitFree(adapterInit);
    return status;
}

// Gives null for an id outside the table as well as for an empty slot. QZCxCreatePort, by
// contrast, turns an id outside the table into port 0.
PMP_PORT PortOfNetAdapter(PMP_ADAPTER adapter, NETADAPTER netAdapter)
{
    USHORT portId = WifiAdapterGetPortId(netAdapter);
    return portId < MP_MAX_PORTS ? adapter->PortList[portId] : nullptr;
}

}  // namespace

// Runs for new and for kept ports alike. Allocation, publication in PortList and
// NdisCommonInitPort are for a new block; the operation mode, MAC address, defaults and firmware
// steps are done again on each call, so whatever they set on a kept port is overwritten.
NTSTATUS QZCxCreatePort(PMP_ADAPTER adapter, ULONG portNumber, ULONG opModeFlags)
{
    // The station port is always port 0.
    ULONG number = portNumber;
    // Examples: id 0xFFFF becomes 0 whatever the flags, and id 3 with station flags becomes 0,
    // while id 3 with access-point flags stays 3.
    if (number >= MP_MAX_PORTS || (number != 0 && opModeFlags == QZCX_PORT_FLAGS_STATION)) {
        number = 0;
    }
    // Chosen before the slot is looked up, so a kept port also gets its address anew. For an
    // access point this call can take one of the three address marks.
    UCHAR macIndex = ChooseMacIndex(adapter, number, opModeFlags);

    PMP_PORT port = adapter->PortList[number];
    UCHAR existing = 0;
    if (port != nullptr) {
        // Tells NdisCommonInitPortUserCfg whether the port was there before. With bit 0 of CertReg
        // set, for example CertReg 0x9, a kept block is passed on as 0, just like a new one.
        existing = (adapter->RegistryBlock.CertReg & CERT_REG_KEEP_NO_PORT) == 0 ? 1 : 0;
    } else {
        // Allocates into the local pointer, not into the list, so that the slot stays null until
        // the block can be shown to other threads.
        NTSTATUS status = NdisCommonInitAllocPort(adapter, EXTSTA, 0, &port);
        if (!NT_SUCCESS(status) || port == nullptr) {
            // Nothing to set up: the create-adapter callback finds no port and fails.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "port %u not allocated: 0x%08X", static_cast<unsigned>(number),
                     static_cast<unsigned>(status));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Both fields are written before the release store below; a thread that loads the slot
        // with acquire therefore finds them filled in. Moving them after the store would lose that
        // guarantee.
        port->PortNumber = number;
        port->Adapter = adapter;
        // The periodic work walks the port list while the OS creates a port: one store of the slot, after
        // which the port's zeroed block is visible to whoever loads the slot (release, paired with the
        // acquire of the walk).
        __atomic_store_n(&adapter->PortList[number], port, __ATOMIC_RELEASE);
        // Runs with the port already in the list. A failure is traced, the block stays in its slot
        // and the set-up below continues.
        status = NdisCommonInitPort(port);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "port %u initialisation failed: 0x%08X", static_cast<unsigned>(number),
                     static_cast<unsigned>(status));
        }
    }
    // An access point keeps the OpModeCode its block already holds; the other modes have theirs
    // derived from the flags.
    if (opModeFlags != QZCX_PORT_FLAGS_AP) {
        port->OpModeCode = NdisWdiGetQzlOpModeValue(adapter, opModeFlags);
    }
    // Has to come before the fixed bytes below, which replace part of the address written here,
    // and before EvtWiFiDeviceCreateAdapter starts the net adapter, which reports this address to
    // the OS.
    Ndis6CommonGetNewMacAddress(adapter, nullptr, macIndex, kMacKindPort, port->MacAddress);
    // Applies to port 1 alone. With CertReg 0x8 the first three octets stay as derived and the
    // address ends in AA:BB:CC, which makes that half predictable.
    if (number == 1 && (adapter->RegistryBlock.CertReg & CERT_REG_FIXED_ADDRESS) != 0) {
        port->MacAddress[3] = 0xAA;
        port->MacAddress[4] = 0xBB;
        port->MacAddress[5] = 0xCC;
    }
    // Port 0 skips the user configuration, PHY-mode and connection-state set-up in this branch,
    // and is not counted in PortCount here.
    if (number != 0) {
        WriteOnce(port->Active, 1);
        // Created is still 0 on the first pass and becomes 1 at the end of this branch, so
        // creating port 1 twice raises PortCount once. Setting Created earlier would leave the
        // port uncounted.
        if (port->Created == 0) {
            ++adapter->PortCount;
        }
        NdisCommonInitPortUserCfg(port, existing);
        (void)MlmePortInit(adapter, port);
        NdisCommonInitUpdatePortDefaultSetting(port);

        // Raises a plain 11b/g mode before the capability tests below, which must see the final
        // mode. A 2.4 GHz-only adapter goes to PHY_11BGN_MIXED, any other to PHY_11VHT.
        // MlmeInfoSetPhyMode then applies the result.
        if (port->WirelessMode == PHY_11BG_MIXED) {
            port->WirelessMode = adapter->Only24G != 0 ? PHY_11BGN_MIXED : PHY_11VHT;
        }
        // This test and the next compare numeric ranges of the PHY-mode enumeration, so they
        // depend on its order: a mode inserted between the bounds is included automatically. The
        // two switches are raised here and not lowered.
        if (port->WirelessMode >= PHY_11ABGN_MIXED && port->WirelessMode <= PHY_11BE) {
            port->Cfg.HtEnabled = 1;
        }
        if (port->WirelessMode >= PHY_11VHT && port->WirelessMode <= PHY_11BE) {
            port->Cfg.VhtEnabled = 1;
        }
        (void)MlmeInfoSetPhyMode(adapter, port, port->WirelessMode, 1);
        MlmeCntResetState(port, &port->Mlme.CntlMachine);
        // With the extended channel switch on, the new port's Extended Capabilities announce that
        // (bit 2) and nothing else until its mode is set again.
        if (port->Cfg.P2pMcc.P2pEcsaEnable == 1) {
            PlatformZeroMemory(port->Rlm.ExtCapabilities, sizeof(port->Rlm.ExtCapabilities));
            port->Rlm.ExtCapabilities[0] = kExtCapExtendedChannelSwitching;
        }
        WriteOnce(port->Active, 1);
        port->Created = 1;
    } else {
        // The station port is active like the others: the searches by port type find it and the
        // release of every port's resources frees its buffers.
        WriteOnce(port->Active, 1);
    }
    (void)MlmeSyncInitMacTab(port, 1);

    // Port 0 leaves with this value, because its binding and its internal command report nothing
    // back.
    NTSTATUS status = STATUS_SUCCESS;
    if (number == 0) {
        BindAndActivateStationBss(adapter, port);
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_RESTORE_CH_PRIVILEGE, nullptr, 0);
    } else {
        // The two WiFiCx entry points of this file ignore this status; a port whose filter could
        // not be sent stays created.
        status = SendPortPacketFilter(adapter, port);
    }
    // The first LED state goes out with the station port, and just for the two-LED scheme on a
    // dual-band adapter; the other ports leave the LEDs alone.
    if (adapter->RegistryBlock.OemLedMode == 2 && number == 0 && adapter->DualBand == 1) {
        (void)nicUniCmdRODuduGpioLedCtrl(adapter, 0, adapter->DualBand, 0);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_PNP, "port %u (flags 0x%X) MAC index %u: %02X:%02X:%02X:%02X:%02X:%02X",
             static_cast<unsigned>(number), static_cast<unsigned>(opModeFlags), static_cast<unsigned>(macIndex),
             port->MacAddress[0], port->MacAddress[1], port->MacAddress[2], port->MacAddress[3], port->MacAddress[4],
             port->MacAddress[5]);
    return status;
}

// The order is fixed by what each step needs. Callbacks and demultiplexing go into the
// initialisation object before NetAdapterCreate uses it, the port id is read after
// WifiAdapterInitialize, the port must exist before the start reads its MAC address, and the
// capabilities must be set before NetAdapterStart.
NTSTATUS EvtWiFiDeviceCreateAdapter(WDFDEVICE device, NETADAPTER_INIT* adapterInit)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    ULONG type = WifiAdapterInitGetType(adapterInit);
    // Holds the type of the net adapter created last, because the field is shared by all of them.
    // The copy that belongs to one port is port->WifiAdapterType, set further down.
    adapter->WifiAdapterType = type;

    NET_ADAPTER_DATAPATH_CALLBACKS datapath;
    NET_ADAPTER_DATAPATH_CALLBACKS_INIT(&datapath, EvtAdapterCreateTxQueue, EvtAdapterCreateRxQueue);
    NetAdapterInitSetDatapathCallbacks(adapterInit, &datapath);
    WIFI_ADAPTER_TX_DEMUX demux;
    WIFI_ADAPTER_TX_DEMUX_INIT(&demux, WifiAdapterTxDemuxTypeWmmInfo, 8);
    (void)WifiAdapterInitAddTxDemux(adapterInit, &demux);
    // A soft access point sends to several stations and separates its traffic by peer with a range
    // of 8. A station talks to its access point alone, so 1 is enough.
    WIFI_ADAPTER_TX_DEMUX_INIT(&demux, WifiAdapterTxDemuxTypePeerAddress, type == WIFI_ADAPTER_WLAN_SOFTAP ? 8 : 1);
    (void)WifiAdapterInitAddTxDemux(adapterInit, &demux);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZCX_NET_ADAPTER);
    // Tied to the object's lifetime: the framework calls it when the net adapter is deleted,
    // including after a later step here has failed.
    attributes.EvtCleanupCallback = EvtAdapterContextCleanup;
    NETADAPTER netAdapter = nullptr;
    NTSTATUS status = NetAdapterCreate(adapterInit, &attributes, &netAdapter);
    if (!NT_SUCCESS(status)) {
        return FailCreateAdapter(adapterInit, "NetAdapterCreate", status);
    }
    PQZCX_NET_ADAPTER context = QZCxGetNetAdapterContext(netAdapter);
    // The framework zeroes a new context, so Adapter reads null until this store. The start, the
    // receive filter and the buffer return all reach the driver through this field, so it must be
    // filled before the net adapter starts.
    context->Adapter = adapter;
    context->NetAdapter = netAdapter;

    status = WifiAdapterInitialize(netAdapter);
    if (!NT_SUCCESS(status)) {
        return FailCreateAdapter(adapterInit, "WifiAdapterInitialize", status);
    }
    USHORT portId = WifiAdapterGetPortId(netAdapter);
    ULONG flags;
    if (type == WIFI_ADAPTER_WLAN_STATION) {
        // Wake and offload reporting is opt-in: Hlk_feature_optional 0x408 contains bit 0x8 and
        // reports them, 0x400 does not. Their results are ignored, so a net adapter can start
        // without these capabilities.
        if ((ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & HLK_FEATURE_WAKE_CAPS) != 0) {
            (void)QZCxSetWakeUpCapabilities(adapter, netAdapter);
            (void)QZCxSetOffloadCapabilities(adapter, netAdapter);
        }
        flags = QZCX_PORT_FLAGS_STATION;
    } else if (type == WIFI_ADAPTER_WLAN_SOFTAP) {
        flags = QZCX_PORT_FLAGS_AP;
    } else {
        // Any other type ends here, before a port is created or changed.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "create adapter: type %u not supported", static_cast<unsigned>(type));
        return STATUS_NOT_SUPPORTED;
    }
    (void)QZCxCreatePort(adapter, portId, flags);
    // The slot, not the status of QZCxCreatePort, decides whether creation goes on. A port whose
    // receive filter failed passes, and one that could not be allocated is caught here.
    PMP_PORT port = portId < MP_MAX_PORTS ? adapter->PortList[portId] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "create adapter: no port %u", static_cast<unsigned>(portId));
        return STATUS_UNSUCCESSFUL;
    }
    // A kept port is pointed at the new net adapter here, replacing the handle of an earlier one.
    port->NetAdapter = netAdapter;
    port->WifiAdapterType = type;

    status = QZCxInitTxRxDataCapability(device, netAdapter, WifiAdapterGetType(netAdapter),
                                        WifiAdapterGetPortId(netAdapter));
    if (!NT_SUCCESS(status)) {
        return FailCreateAdapter(adapterInit, "data-path capabilities", status);
    }
    status = QZCxDriverNetAdapterStart(netAdapter);
    if (!NT_SUCCESS(status)) {
        return FailCreateAdapter(adapterInit, "start", status);
    }
    return STATUS_SUCCESS;
}

// Same pattern as the net adapter, but with no data path and no start: create the object,
// initialise it, fill its context, then set up the port behind it.
NTSTATUS EvtWiFiDeviceCreateDirectDevice(WDFDEVICE device, WIFIDIRECT_DEVICE_INIT* wfdDeviceInit)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZCX_WIFI_DIRECT_DEVICE);
    // This callback can meet a context whose Adapter is still null, since the field is filled
    // after the initialisation below has succeeded.
    attributes.EvtCleanupCallback = EvtWifiDirectDeviceContextCleanup;
    WIFIDIRECTDEVICE wifiDirectDevice = nullptr;
    NTSTATUS status = WifiDirectDeviceCreate(wfdDeviceInit, &attributes, &wifiDirectDevice);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "Wi-Fi Direct device not created: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    status = WifiDirectDeviceInitialize(wifiDirectDevice);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "Wi-Fi Direct device not initialised: 0x%08X",
                 static_cast<unsigned>(status));
        return status;
    }
    // Stored before the port set-up, so the clean-up callback finds the adapter even if the port
    // id is then refused.
    QZCxGetWifiDirectDeviceContext(wifiDirectDevice)->Adapter = QZCxGetAdapter(device);
    status = QZCxDriverInitWifiDirectDeviceContext(device, wifiDirectDevice, WifiDirectDeviceGetPortId(wifiDirectDevice));
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "Wi-Fi Direct device port refused: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

NTSTATUS QZCxDriverInitWifiDirectDeviceContext(WDFDEVICE device, WIFIDIRECTDEVICE wifiDirectDevice, ULONG portId)
{
    UNREFERENCED_PARAMETER(wifiDirectDevice);
    // Id 0xFFFF addresses the adapter as a whole and is served by port 0; it has to be translated
    // before the range test, which would refuse it.
    ULONG number = portId == WDI_PORT_ID_ADAPTER ? 0 : portId;
    if (number >= MP_MAX_PORTS) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)QZCxCreatePort(QZCxGetAdapter(device), number, QZCX_PORT_FLAGS_WFD_DEVICE);
    // Success says that the id was in range. The outcome of the port creation is not passed on;
    // its failures appear in the trace.
    return STATUS_SUCCESS;
}

NTSTATUS QZCxInitTxRxDataCapability(WDFDEVICE device, NETADAPTER netAdapter, ULONG adapterType, ULONG portNumber)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // These two fields describe the net adapter configured last; each further net adapter
    // overwrites them.
    adapter->DataPathAdapterType = adapterType;
    adapter->DataPathPortNumber = portNumber;

    ULONG limit = QZCX_TX_FRAG_RING_LIMIT;
    // With the option off, each net adapter gets 65,536 and the port's own TxFragRingLimit is left
    // untouched. With it on, a soft access point gets 32,768, a station keeps 65,536, and another
    // type is traced and keeps 65,536 too; the value is then stored in the port as well.
    if (adapter->RegistryBlock.OptimizeFragIndLimitEn != 0) {
        if (adapterType == WIFI_ADAPTER_WLAN_SOFTAP) {
            limit = QZCX_TX_FRAG_RING_LIMIT_AP;
        } else if (adapterType != WIFI_ADAPTER_WLAN_STATION) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "data path: adapter type %u", static_cast<unsigned>(adapterType));
        }
        PMP_PORT port = portNumber < MP_MAX_PORTS ? adapter->PortList[portNumber] : nullptr;
        if (port != nullptr) {
            port->TxFragRingLimit = limit;
        }
    }
    // Adapter-wide copy, replaced by each net adapter: a station followed by a soft access point
    // with the option on leaves 32,768 here, while the station port still holds 65,536.
    adapter->TxFragRingLimit = limit;

    // The transmit capabilities hold a pointer to this local, so it must stay in scope until
    // NetAdapterSetDataPathCapabilities has been called.
    NET_ADAPTER_DMA_CAPABILITIES dma{};
    dma.Size = sizeof(dma);
    dma.DmaEnabler = adapter->DmaEnabler;
    dma.MaximumPhysicalAddress.QuadPart = 0;
    dma.CacheEnabled = WdfUseDefault;
    dma.PreferredNode = NET_ANY_NUMA_NODE;

    NET_ADAPTER_TX_CAPABILITIES tx{};
    tx.Size = sizeof(tx);
    tx.MappingRequirement = NetMemoryMappingRequirementDmaMapped;
    tx.PayloadBackfill = 0;
    tx.MaximumNumberOfQueues = 2;
    tx.FragmentBufferAlignment = 1;
    tx.FragmentRingNumberOfElementsHint = limit;
    tx.MaximumNumberOfFragments = 1;
    tx.DmaCapabilities = &dma;

    NET_ADAPTER_RX_CAPABILITIES rx{};
    rx.Size = sizeof(rx);
    // With driver allocation and attachment the receive memory belongs to the driver and is lent
    // to the OS frame by frame. This is why a return callback has to be registered below: without
    // it, lent buffers would not come back.
    rx.AllocationMode = NetRxFragmentBufferAllocationModeDriver;
    rx.AttachmentMode = NetRxFragmentBufferAttachmentModeDriver;
    rx.FragmentRingNumberOfElementsHint = QZCX_RX_FRAG_RING_HINT;
    rx.MaximumFrameSize = QZCX_RX_MAX_FRAME_SIZE;
    rx.MaximumNumberOfQueues = 1;
    rx.EvtAdapterReturnRxBuffer = EvtNetAdapterReturnRxBuffer;

    NetAdapterSetDataPathCapabilities(netAdapter, &tx, &rx);
    return STATUS_SUCCESS;
}

// Everything the OS should know about the net adapter is set before the NetAdapterStart at the
// end, which makes the interface usable. The port must already hold its final MAC address.
NTSTATUS QZCxDriverNetAdapterStart(NETADAPTER netAdapter)
{
    PMP_ADAPTER adapter = QZCxGetNetAdapterContext(netAdapter)->Adapter;
    PMP_PORT port = adapter != nullptr ? PortOfNetAdapter(adapter, netAdapter) : nullptr;
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    NET_ADAPTER_LINK_STATE link{};
    link.Size = sizeof(link);
    // A constant 46 Gbit/s in both directions, not a measured rate. The link is likewise declared
    // connected here without looking at any association.
    link.TxLinkSpeed = QZCX_LINK_SPEED;
    link.RxLinkSpeed = QZCX_LINK_SPEED;
    link.MediaConnectState = MediaConnectStateConnected;
    link.MediaDuplexState = MediaDuplexStateFull;
    link.SupportedPauseFunctions = NetAdapterPauseFunctionTypeUnsupported;
    link.AutoNegotiationFlags =
        NetAdapterAutoNegotiationFlagXmitLinkSpeedAutoNegotiated | NetAdapterAutoNegotiationFlagRcvLinkSpeedautoNegotiated;
    NetAdapterSetLinkState(netAdapter, &link);

    NET_ADAPTER_LINK_LAYER_CAPABILITIES linkLayer{};
    linkLayer.Size = sizeof(linkLayer);
    linkLayer.MaxTxLinkSpeed = QZCX_LINK_SPEED;
    linkLayer.MaxRxLinkSpeed = QZCX_LINK_SPEED;
    NetAdapterSetLinkLayerCapabilities(netAdapter, &linkLayer);
    NetAdapterSetLinkLayerMtuSize(netAdapter, QZCX_MTU);

    NET_ADAPTER_LINK_LAYER_ADDRESS address{};
    address.Length = MAC_ADDR_LEN;
    std::memcpy(address.Address, port->MacAddress, MAC_ADDR_LEN);
    // Permanent and current address are the same at the start, both taken from the port.
    NetAdapterSetPermanentLinkLayerAddress(netAdapter, &address);
    NetAdapterSetCurrentLinkLayerAddress(netAdapter, &address);

    // The firmware's multicast list holds 16 addresses: the OS is told of no more.
    NET_ADAPTER_RECEIVE_FILTER_CAPABILITIES filter{};
    filter.Size = sizeof(filter);
    filter.SupportedPacketFilters = QZCX_RECEIVE_FILTERS;
    filter.MaximumMulticastAddresses = QZCX_MULTICAST_DECLARED;
    filter.EvtSetReceiveFilter = EvtNetAdapterSetReceiveFilter;
    NetAdapterSetReceiveFilterCapabilities(netAdapter, &filter);

    NET_ADAPTER_WAKE_MAGIC_PACKET_CAPABILITIES magic{};
    magic.Size = sizeof(magic);
    magic.MagicPacket = TRUE;
    NetAdapterWakeSetMagicPacketCapabilities(netAdapter, &magic);

    NTSTATUS status = NetAdapterStart(netAdapter);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "net adapter of port %u not started: 0x%08X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status));
    }
    return status;
}

// Takes over the multicast addresses of the filter; the packet-filter flags are not read here. The
// accepted addresses are gathered in the adapter's MulticastList and sent to the firmware as one
// block.
VOID EvtNetAdapterSetReceiveFilter(NETADAPTER netAdapter, NETRECEIVEFILTER receiveFilter)
{
    PMP_ADAPTER adapter = QZCxGetNetAdapterContext(netAdapter)->Adapter;
    // Sending the list needs a firmware that can answer, so nothing is touched once the device is
    // gone, halting or not responding.
    if (adapter == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED | ADAPTER_FLAG_HALT_IN_PROGRESS |
                                                            ADAPTER_FLAG_NOT_RESPONDING)) {
        return;
    }
    SIZE_T count = NetReceiveFilterGetMulticastAddressCount(receiveFilter);
    if (count == 0) {
        return;
    }
    const NET_ADAPTER_LINK_LAYER_ADDRESS* list = NetReceiveFilterGetMulticastAddressList(receiveFilter);
    if (list == nullptr) {
        return;
    }
    MULTICAST_LIST& out = adapter->MulticastList;
    // Clearing also resets Count, which is both the number of accepted entries and the next free
    // index. Entries of length 6, 8 and 6 therefore give Count 2, with the third address at index
    // 1 and no gap.
    std::memset(&out, 0, sizeof(out));
    for (SIZE_T i = 0; i < count; ++i) {
        if (list[i].Length != MAC_ADDR_LEN) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "multicast entry %u of length %u skipped", static_cast<unsigned>(i),
                     static_cast<unsigned>(list[i].Length));
            continue;
        }
        // The loop goes on after the list is full so that each dropped address leaves its own
        // trace line.
        if (out.Count == MULTICAST_LIST_MAX) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_PNP, "multicast entry %u dropped: the list holds %u",
                     static_cast<unsigned>(i), static_cast<unsigned>(MULTICAST_LIST_MAX));
            continue;
        }
        std::memcpy(out.Addresses[out.Count], list[i].Address, MAC_ADDR_LEN);
        ++out.Count;
    }
    // Count is 0 here when every entry was skipped for its length; nothing is sent then.
    if (out.Count != 0) {
        NTSTATUS status = SendMulticastList(adapter, out);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_PNP, "multicast list not sent: 0x%08X", static_cast<unsigned>(status));
        }
    }
}

// Undoes the loan of one receive buffer: the descriptor goes back first, then the return record,
// and last the receive ring is told, so that both are available when it resumes.
VOID EvtNetAdapterReturnRxBuffer(NETADAPTER netAdapter, NET_FRAGMENT_RETURN_CONTEXT_HANDLE returnContext)
{
    PMP_ADAPTER adapter = QZCxGetNetAdapterContext(netAdapter)->Adapter;
    auto* record = reinterpret_cast<PRX_RETURN_CONTEXT>(returnContext);
    // Only a record of this adapter's own set goes back; anything else is traced and left alone.
    if (adapter == nullptr || record == nullptr || record->Signature != RX_RETURN_CONTEXT_SIGNATURE ||
        record->Index >= RX_RETURN_CONTEXT_COUNT || record->Adapter != adapter) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "returned receive buffer %p is no receive return record",
                 static_cast<void*>(record));
        return;
    }
    // One past the last pool index, meaning that no particular pool got a buffer back. It stays so
    // when the record carries no descriptor.
    ULONG pool = RX_DMAQ_POOL_COUNT;
    if (record->Descriptor != nullptr) {
        // Read before RxDmaqFree, since the descriptor no longer belongs to this record
        // afterwards.
        pool = record->Descriptor->PoolIndex;
        RxDmaqFree(adapter, record->Descriptor);
        // Keeps a record on the free list from pointing at a descriptor that may already be in use
        // for another frame, and from freeing it a second time.
        record->Descriptor = nullptr;
    }
    (void)QZCxRxReturnFreePut(adapter, record);
    // A frame ring that waits for records (the OS held them all) is served again.
    N6PciRxPoolRefilled(adapter, pool);
}
