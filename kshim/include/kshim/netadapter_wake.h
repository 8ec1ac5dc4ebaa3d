// Wake and power offload of NetAdapterCx: what a net adapter declares it can wake on and answer while
// the host sleeps, the wake sources and power offloads the OS armed on the device (read as lists when
// wake is armed), and the wake reason the driver reports back.
#pragma once

#include "kshim/netadapter_caps.h"

// ---- capabilities ---------------------------------------------------------------------------------------
typedef struct _NET_ADAPTER_WAKE_BITMAP_CAPABILITIES {
    ULONG Size;
    BOOLEAN BitmapPattern;
    // The count limits how many patterns may be armed, the size how long one may be. Both are
    // 64-bit whatever the pointer width, unlike the SIZE_T sizes read back in
    // NET_WAKE_SOURCE_BITMAP_PARAMETERS.
    ULONG64 MaximumPatternCount;
    ULONG64 MaximumPatternSize;
} NET_ADAPTER_WAKE_BITMAP_CAPABILITIES;
VOID NetAdapterWakeSetBitmapCapabilities(NETADAPTER Adapter, const NET_ADAPTER_WAKE_BITMAP_CAPABILITIES* Capabilities);

// Connect and disconnect are declared apart, so a device can offer wake on one without the other.
// NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS later tells which of them were armed.
typedef struct _NET_ADAPTER_WAKE_MEDIA_CHANGE_CAPABILITIES {
    ULONG Size;
    BOOLEAN MediaConnect;
    BOOLEAN MediaDisconnect;
} NET_ADAPTER_WAKE_MEDIA_CHANGE_CAPABILITIES;
VOID NetAdapterWakeSetMediaChangeCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_WAKE_MEDIA_CHANGE_CAPABILITIES* Capabilities);

typedef struct _NET_ADAPTER_WAKE_EAPOL_PACKET_CAPABILITIES {
    ULONG Size;
    BOOLEAN EapolPacket;
} NET_ADAPTER_WAKE_EAPOL_PACKET_CAPABILITIES;
VOID NetAdapterWakeSetEapolPacketCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_WAKE_EAPOL_PACKET_CAPABILITIES* Capabilities);

typedef struct _NET_ADAPTER_POWER_OFFLOAD_ARP_CAPABILITIES {
    ULONG Size;
    ULONG MaximumArpOffloadCount;
} NET_ADAPTER_POWER_OFFLOAD_ARP_CAPABILITIES;
VOID NetAdapterPowerOffloadSetArpCapabilities(NETADAPTER Adapter,
                                              const NET_ADAPTER_POWER_OFFLOAD_ARP_CAPABILITIES* Capabilities);

typedef struct _NET_ADAPTER_POWER_OFFLOAD_NS_CAPABILITIES {
    ULONG Size;
    // Counts offloads, not addresses: one NS offload has room for two target addresses, so 2
    // offloads can hold up to 4.
    ULONG MaximumNSOffloadCount;
} NET_ADAPTER_POWER_OFFLOAD_NS_CAPABILITIES;
VOID NetAdapterPowerOffloadSetNSCapabilities(NETADAPTER Adapter,
                                             const NET_ADAPTER_POWER_OFFLOAD_NS_CAPABILITIES* Capabilities);

// ---- the device's wake sources -----------------------------------------------------------------------------
struct NETWAKESOURCE__ {};
// An opaque handle taken from a list. Ask NetWakeSourceGetType first, as the type decides which
// parameter call fits.
typedef struct NETWAKESOURCE__* NETWAKESOURCE;

// Values start at 1, so a zeroed variable matches no type. Only bitmap patterns and media changes
// have a parameter call here; for the other two the type itself is the information.
typedef enum _NET_WAKE_SOURCE_TYPE {
    NetWakeSourceTypeBitmapPattern = 1,
    NetWakeSourceTypeMagicPacket = 2,
    NetWakeSourceTypeMediaChange = 3,
    NetWakeSourceTypePacketFilterMatch = 4,
} NET_WAKE_SOURCE_TYPE;

// A snapshot of the device's armed wake sources, valid until the device's sources change.
typedef struct _NET_WAKE_SOURCE_LIST {
    ULONG Size;
    // Storage for the list functions. Drivers should reach the contents through
    // NetWakeSourceListGetCount and NetWakeSourceListGetElement, not through these pointers.
    PVOID Reserved[2];
} NET_WAKE_SOURCE_LIST;
// Run this before NetDeviceGetWakeSourceList, which takes the prepared structure. On a 64-bit
// build Size becomes 24: 4 bytes, 4 of padding and two 8-byte pointers.
inline VOID NET_WAKE_SOURCE_LIST_INIT(NET_WAKE_SOURCE_LIST* List)
{
    std::memset(List, 0, sizeof(*List));
    List->Size = sizeof(*List);
}
VOID NetDeviceGetWakeSourceList(WDFDEVICE Device, NET_WAKE_SOURCE_LIST* List);
// Valid indexes run from 0 to count - 1; a count of 0 means there is nothing to walk.
SIZE_T NetWakeSourceListGetCount(const NET_WAKE_SOURCE_LIST* List);
// Null for an index past the count.
NETWAKESOURCE NetWakeSourceListGetElement(const NET_WAKE_SOURCE_LIST* List, SIZE_T Index);
NET_WAKE_SOURCE_TYPE NetWakeSourceGetType(NETWAKESOURCE WakeSource);

typedef struct _NET_WAKE_SOURCE_BITMAP_PARAMETERS {
    ULONG Size;
    // Keep this value with the programmed pattern: NET_ADAPTER_WAKE_REASON_PACKET has a PatternId
    // to name the pattern that matched.
    ULONG Id;
    // Pattern and Mask point at bytes held elsewhere, so copying this structure copies only the
    // pointers. A driver that needs the bytes after the sources change must copy them itself.
    const UCHAR* Pattern;
    SIZE_T PatternSize;
    const UCHAR* Mask;
    // The mask has its own length; do not use PatternSize to bound reads of Mask.
    SIZE_T MaskSize;
} NET_WAKE_SOURCE_BITMAP_PARAMETERS;
inline VOID NET_WAKE_SOURCE_BITMAP_PARAMETERS_INIT(NET_WAKE_SOURCE_BITMAP_PARAMETERS* Parameters)
{
    // Clearing before Size is set leaves both pointers null and both lengths 0 until the
    // parameters are fetched.
    std::memset(Parameters, 0, sizeof(*Parameters));
    Parameters->Size = sizeof(*Parameters);
}
VOID NetWakeSourceGetBitmapParameters(NETWAKESOURCE WakeSource, NET_WAKE_SOURCE_BITMAP_PARAMETERS* Parameters);

typedef struct _NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS {
    ULONG Size;
    BOOLEAN MediaConnect;
    BOOLEAN MediaDisconnect;
} NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS;
inline VOID NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS_INIT(NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS* Parameters)
{
    std::memset(Parameters, 0, sizeof(*Parameters));
    Parameters->Size = sizeof(*Parameters);
}
// Meant for a source whose type is NetWakeSourceTypeMediaChange; initialise the structure first.
VOID NetWakeSourceGetMediaChangeParameters(NETWAKESOURCE WakeSource, NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS* Parameters);

// ---- the device's power offloads ---------------------------------------------------------------------------
struct NETPOWEROFFLOAD__ {};
typedef struct NETPOWEROFFLOAD__* NETPOWEROFFLOAD;

// Selects between NetPowerOffloadGetArpParameters and NetPowerOffloadGetNSParameters. As with the
// wake source types, zero is not a valid value.
typedef enum _NET_POWER_OFFLOAD_TYPE {
    NetPowerOffloadTypeArp = 1,
    NetPowerOffloadTypeNS = 2,
} NET_POWER_OFFLOAD_TYPE;

typedef struct _NET_POWER_OFFLOAD_LIST {
    ULONG Size;
    PVOID Reserved[2];
} NET_POWER_OFFLOAD_LIST;
// Works like NET_WAKE_SOURCE_LIST_INIT. The two list types have the same layout but are distinct,
// so the compiler rejects one passed for the other.
inline VOID NET_POWER_OFFLOAD_LIST_INIT(NET_POWER_OFFLOAD_LIST* List)
{
    std::memset(List, 0, sizeof(*List));
    List->Size = sizeof(*List);
}
VOID NetDeviceGetPowerOffloadList(WDFDEVICE Device, NET_POWER_OFFLOAD_LIST* List);
SIZE_T NetPowerOffloadListGetCount(const NET_POWER_OFFLOAD_LIST* List);
NETPOWEROFFLOAD NetPowerOffloadListGetElement(const NET_POWER_OFFLOAD_LIST* List, SIZE_T Index);
NET_POWER_OFFLOAD_TYPE NetPowerOffloadGetType(NETPOWEROFFLOAD Offload);

typedef struct _NET_POWER_OFFLOAD_ARP_PARAMETERS {
    ULONG Size;
    ULONG Id;
    // Addresses are plain byte arrays, which can be copied byte by byte without any integer
    // byte-order conversion.
    UCHAR RemoteIPv4Address[4];
    UCHAR HostIPv4Address[4];
    NET_ADAPTER_LINK_LAYER_ADDRESS LinkLayerAddress;
} NET_POWER_OFFLOAD_ARP_PARAMETERS;
inline VOID NET_POWER_OFFLOAD_ARP_PARAMETERS_INIT(NET_POWER_OFFLOAD_ARP_PARAMETERS* Parameters)
{
    std::memset(Parameters, 0, sizeof(*Parameters));
    Parameters->Size = sizeof(*Parameters);
}
VOID NetPowerOffloadGetArpParameters(NETPOWEROFFLOAD Offload, NET_POWER_OFFLOAD_ARP_PARAMETERS* Parameters);

typedef struct _NET_POWER_OFFLOAD_NS_PARAMETERS {
    ULONG Size;
    ULONG Id;
    UCHAR RemoteIPv6Address[16];
    UCHAR SolicitedNodeIPv6Address[16];
    // Two rows of 16 bytes, the second starting 16 bytes after the first. After the initialiser, a
    // row that nobody fills in stays all zero.
    UCHAR TargetIPv6Addresses[2][16];
    NET_ADAPTER_LINK_LAYER_ADDRESS LinkLayerAddress;
} NET_POWER_OFFLOAD_NS_PARAMETERS;
inline VOID NET_POWER_OFFLOAD_NS_PARAMETERS_INIT(NET_POWER_OFFLOAD_NS_PARAMETERS* Parameters)
{
    std::memset(Parameters, 0, sizeof(*Parameters));
    Parameters->Size = sizeof(*Parameters);
}
// Expects an offload of type NetPowerOffloadTypeNS and a structure prepared by
// NET_POWER_OFFLOAD_NS_PARAMETERS_INIT.
VOID NetPowerOffloadGetNSParameters(NETPOWEROFFLOAD Offload, NET_POWER_OFFLOAD_NS_PARAMETERS* Parameters);

// ---- wake reports ------------------------------------------------------------------------------------------
typedef struct _NET_ADAPTER_WAKE_REASON_PACKET {
    ULONG Size;
    ULONG PatternId;
    // The full length of the received packet, kept apart from WakePacket so that a shortened
    // capture can still report it. With 128 bytes saved of a 1500-byte packet, this is 1500.
    SIZE_T OriginalPacketSize;
    WDFMEMORY WakePacket;
} NET_ADAPTER_WAKE_REASON_PACKET;
// Leaves PatternId at 0 and WakePacket null, so the driver must fill in whatever it has to report
// before the call.
inline VOID NET_ADAPTER_WAKE_REASON_PACKET_INIT(NET_ADAPTER_WAKE_REASON_PACKET* Reason)
{
    std::memset(Reason, 0, sizeof(*Reason));
    Reason->Size = sizeof(*Reason);
}
// The packet is copied at the call: the memory may go right after it.
VOID NetAdapterReportWakeReasonPacket(NETADAPTER Adapter, const NET_ADAPTER_WAKE_REASON_PACKET* Reason);

// Reuses the link-state enumeration: connected and disconnected name the change that woke the
// device.
VOID NetAdapterReportWakeReasonMediaChange(NETADAPTER Adapter, NET_IF_MEDIA_CONNECT_STATE Reason);
