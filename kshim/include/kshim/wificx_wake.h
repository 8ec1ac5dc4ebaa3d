// Wake and power offload of WiFiCx: the Wi-Fi wake capabilities of a net adapter, its group-key
// (RSN) rekey offload capability, the rekey offloads the OS armed on the device, and the Wi-Fi wake
// reasons the driver reports.
#pragma once

#include "kshim/netadapter_wake.h"
#include "kshim/wificx.h"

// Each flag is a separate yes or no, so a driver fills in Size and answers for the four wake
// sources one by one.
typedef struct _WIFI_ADAPTER_WAKE_CAPABILITIES {
    ULONG Size;
    BOOLEAN WakeOnApAssociationLost;
    BOOLEAN WakeOnGtkHandshakeError;
    BOOLEAN WakeOnFourWayHandshakeRequest;
    BOOLEAN WakeOnNloDiscovery;
} WIFI_ADAPTER_WAKE_CAPABILITIES;
VOID WifiAdapterSetWakeCapabilities(NETADAPTER Adapter, const WIFI_ADAPTER_WAKE_CAPABILITIES* Capabilities);

typedef struct _WIFI_ADAPTER_POWER_OFFLOAD_RSN_REKEY_CAPABILITIES {
    ULONG Size;
    BOOLEAN RsnRekeyOffload;
} WIFI_ADAPTER_POWER_OFFLOAD_RSN_REKEY_CAPABILITIES;
VOID WifiAdapterPowerOffloadSetRsnRekeyCapabilities(NETADAPTER Adapter,
                                                    const WIFI_ADAPTER_POWER_OFFLOAD_RSN_REKEY_CAPABILITIES* Capabilities);

// ---- the device's Wi-Fi power offloads ---------------------------------------------------------------------
struct WIFIPOWEROFFLOAD__ {};
// A pointer to an empty struct of its own gives the handle a distinct type, so the compiler
// refuses another kind of handle in its place.
typedef struct WIFIPOWEROFFLOAD__* WIFIPOWEROFFLOAD;

// Values start at 1, so a zeroed variable matches no offload type.
typedef enum _WIFI_POWER_OFFLOAD_TYPE {
    WifiPowerOffloadTypeRsnRekey = 1,
} WIFI_POWER_OFFLOAD_TYPE;

typedef struct _WIFI_POWER_OFFLOAD_LIST {
    ULONG Size;
    PVOID Reserved[2];
} WIFI_POWER_OFFLOAD_LIST;
// Zeroes the whole list before stamping Size, so Reserved starts out null. Run it before
// WifiDeviceGetPowerOffloadList.
inline VOID WIFI_POWER_OFFLOAD_LIST_INIT(WIFI_POWER_OFFLOAD_LIST* List)
{
    std::memset(List, 0, sizeof(*List));
    List->Size = sizeof(*List);
}
VOID WifiDeviceGetPowerOffloadList(WDFDEVICE Device, WIFI_POWER_OFFLOAD_LIST* List);
SIZE_T WifiPowerOffloadListGetCount(const WIFI_POWER_OFFLOAD_LIST* List);
// Index counts from 0 and must stay below WifiPowerOffloadListGetCount; check the element's type
// before asking for its rekey parameters.
WIFIPOWEROFFLOAD WifiPowerOffloadListGetElement(const WIFI_POWER_OFFLOAD_LIST* List, SIZE_T Index);
WIFI_POWER_OFFLOAD_TYPE WifiPowerOffloadGetType(WIFIPOWEROFFLOAD Offload);

#define WIFI_REKEY_KEY_MAXIMUM_LENGTH 64
// Both key arrays have a fixed 64 bytes, with a length in front of each one. With 4-byte ULONGs,
// Kck starts at offset 20, Kek at 88, and the structure takes 152 bytes.
typedef struct _WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS {
    ULONG Size;
    ULONG Id;
    ULONG64 ReplayCounter;
    ULONG KckLength;
    UCHAR Kck[WIFI_REKEY_KEY_MAXIMUM_LENGTH];
    ULONG KekLength;
    UCHAR Kek[WIFI_REKEY_KEY_MAXIMUM_LENGTH];
} WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS;
// Clears the full structure, so key bytes left from an earlier use are wiped too, then records its
// size.
inline VOID WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS_INIT(WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS* Parameters)
{
    std::memset(Parameters, 0, sizeof(*Parameters));
    Parameters->Size = sizeof(*Parameters);
}
VOID WifiPowerOffloadGetRsnRekeyParameters(WIFIPOWEROFFLOAD Offload, WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS* Parameters);

// ---- wake reports ------------------------------------------------------------------------------------------
typedef enum _WIFI_ADAPTER_WAKE_REASON_TYPE {
    WifiAdapterWakeReasonTypeNloDiscovery = 1,
    WifiAdapterWakeReasonTypeApAssociationLost = 2,
    WifiAdapterWakeReasonTypeGtkHandshakeError = 3,
} WIFI_ADAPTER_WAKE_REASON_TYPE;
VOID WifiAdapterReportWakeReason(NETADAPTER Adapter, WIFI_ADAPTER_WAKE_REASON_TYPE Reason);
