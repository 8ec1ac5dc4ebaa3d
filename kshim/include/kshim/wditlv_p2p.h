// The WDI TLV library: the Wi-Fi Direct messages of the OS. The discover task (5), the listen-state
// (26), advertisement-information (89) and WPS-enabled (123) properties, and the send-request (9) and
// send-response (10) public-action-frame tasks. As for every message of the library, a TLV whose
// header or value runs past its message or container, a fixed TLV shorter than its record, and a
// missing mandatory TLV fail the parse with NDIS_STATUS_INVALID_DATA; numbers are little-endian.
#pragma once

#include "kshim/wditlv.h"

// ---- the discover task ---------------------------------------------------------------------------------------
// WDI_TLV_SCAN_MODE and WDI_TLV_SCAN_DWELL_TIME (the third value is the maximum scan time in ms) are
// mandatory, as is the discover mode; the SSID list (WDI_TLV_SSID, one per SSID), the vendor elements
// (WDI_TLV_VENDOR_SPECIFIC_IE), the channel settings and the device filter list are optional.
#define WDI_TLV_P2P_DISCOVER_MODE 0x02A0u              // {u32 discover type, u8 flags, u8 forced discovery,
                                                       //  u32 third member, u32 last member}
#define WDI_TLV_P2P_DISCOVER_MODE_SIZE 14u
#define WDI_TLV_P2P_DISCOVERY_CHANNEL_SETTINGS 0x02A1u // container: WDI_TLV_BAND_CHANNEL entries
#define WDI_TLV_P2P_DEVICE_FILTER_LIST 0x02ADu         // container: WDI_TLV_P2P_DEVICE_FILTER entries
#define WDI_TLV_P2P_DEVICE_FILTER 0x02AEu              // container: the parameters below (mandatory) and
                                                       //  an optional WDI_TLV_SSID (the group's SSID)
#define WDI_TLV_P2P_DEVICE_FILTER_PARAMETERS 0x02AFu   // {6-byte device address, u8 discovery filter bitmask}
#define WDI_TLV_P2P_DEVICE_FILTER_PARAMETERS_SIZE 7u

#define WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS 0x1u
#define WDI_P2P_DISCOVER_PRESENT_VENDOR_IES 0x2u
#define WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS 0x4u

// Bits of a device filter's discovery filter bitmask: what is looked for at the address.
#define WDI_P2P_DISCOVER_FILTER_DEVICE 0x1u
#define WDI_P2P_DISCOVER_FILTER_GROUP_OWNER 0x2u
#define WDI_P2P_DISCOVER_FILTER_ANY 0xFu

typedef struct _WDI_P2P_DISCOVER_MODE {
    ULONG DiscoverType;
    UCHAR Flags;
    UCHAR ForcedDiscovery;
    ULONG ThirdMember;
    ULONG LastMember;
} WDI_P2P_DISCOVER_MODE;

// One requested device of the discover task: its address, what is looked for there and, when given,
// the group's SSID.
typedef struct _WDI_P2P_DEVICE_FILTER {
    UCHAR DeviceAddress[6];
    UCHAR DiscoveryFilterBitmask;  // WDI_P2P_DISCOVER_FILTER_*
    WDI_BYTE_ARRAY GroupSsid;      // empty when the filter names no group
} WDI_P2P_DEVICE_FILTER, *PWDI_P2P_DEVICE_FILTER;

typedef struct _WDI_P2P_DEVICE_FILTER_LIST {
    ULONG ElementCount;
    PWDI_P2P_DEVICE_FILTER pElements;
    UCHAR MemoryInternallyAllocated;
} WDI_P2P_DEVICE_FILTER_LIST;

typedef struct _WDI_P2P_DISCOVER_PARAMETERS {
    ULONG Presence;  // WDI_P2P_DISCOVER_PRESENT_*
    WDI_P2P_DISCOVER_MODE DiscoverMode;
    WDI_SCAN_MODE_PARAMETERS ScanMode;
    WDI_SCAN_DWELL_PARAMETERS DwellTime;
    WDI_SSID_LIST SsidList;
    WDI_BYTE_ARRAY VendorIes;
    WDI_BAND_CHANNEL_LIST ChannelSettings;
    WDI_P2P_DEVICE_FILTER_LIST DeviceFilters;
} WDI_P2P_DISCOVER_PARAMETERS, *PWDI_P2P_DISCOVER_PARAMETERS;

NTSTATUS WdiTlvParseTaskP2pDiscover(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters);
VOID WdiTlvCleanupTaskP2pDiscover(PVOID parameters);
NTSTATUS WdiTlvGenerateTaskP2pDiscover(const WDI_P2P_DISCOVER_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                       const void* context, PULONG outLength, PUCHAR* outBuffer);

// ---- the listen-state and WPS-enabled properties ----------------------------------------------------------------
#define WDI_TLV_P2P_LISTEN_STATE 0x02A2u  // u32 listen state (mandatory)
#define WDI_TLV_P2P_LISTEN_CHANNEL 0x02A3u  // {u8 channel, u32 duration ms} (optional, not used)
#define WDI_TLV_P2P_WPS_ENABLED 0x02A4u   // u8 (mandatory)

typedef struct _WDI_P2P_LISTEN_STATE_PARAMETERS {
    ULONG ListenState;
} WDI_P2P_LISTEN_STATE_PARAMETERS, *PWDI_P2P_LISTEN_STATE_PARAMETERS;

typedef struct _WDI_P2P_WPS_ENABLED_PARAMETERS {
    UCHAR Enabled;
} WDI_P2P_WPS_ENABLED_PARAMETERS, *PWDI_P2P_WPS_ENABLED_PARAMETERS;

// Both records own nothing: WdiTlvCleanup releases them.
NTSTATUS WdiTlvParseSetP2pListenState(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters);
NTSTATUS WdiTlvGenerateSetP2pListenState(const WDI_P2P_LISTEN_STATE_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                         const void* context, PULONG outLength, PUCHAR* outBuffer);
NTSTATUS WdiTlvParseSetP2pWpsEnabled(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters);
NTSTATUS WdiTlvGenerateSetP2pWpsEnabled(const WDI_P2P_WPS_ENABLED_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                        const void* context, PULONG outLength, PUCHAR* outBuffer);

// ---- the advertisement-information property ----------------------------------------------------------------------
// Every TLV is optional. Device types are 8 bytes in the OS's order: u16 category, 4-byte OUI, u16
// subcategory, each number little-endian.
#define WDI_TLV_ADDITIONAL_IES 0x02A5u                   // container of the three element TLVs below
#define WDI_TLV_ADDITIONAL_BEACON_IES 0x02A6u            // element bytes
#define WDI_TLV_ADDITIONAL_PROBE_RESPONSE_IES 0x02A7u    // element bytes
#define WDI_TLV_DEFAULT_REQUEST_IES 0x02A8u              // element bytes
#define WDI_TLV_P2P_DEVICE_CAPABILITY 0x02A9u            // {u8 capability bitmap, u32 WPS versions}
#define WDI_TLV_P2P_DEVICE_CAPABILITY_SIZE 5u
#define WDI_TLV_P2P_GROUP_OWNER_CAPABILITY 0x02AAu       // {u8 capability bitmap, u32 maximum group limit}
#define WDI_TLV_P2P_GROUP_OWNER_CAPABILITY_SIZE 5u
#define WDI_TLV_P2P_DEVICE_INFO 0x02ABu                  // {6-byte device address, u16 config methods,
                                                         //  8-byte primary device type, device name bytes}
#define WDI_TLV_P2P_DEVICE_INFO_FIXED_SIZE 16u
#define WDI_TLV_P2P_SECONDARY_DEVICE_TYPE_LIST 0x02ACu   // 8-byte device types

#define WDI_ADVERTISEMENT_PRESENT_BEACON_IES 0x01u
#define WDI_ADVERTISEMENT_PRESENT_PROBE_RESPONSE_IES 0x02u
#define WDI_ADVERTISEMENT_PRESENT_REQUEST_IES 0x04u
#define WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY 0x08u
#define WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY 0x10u
#define WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO 0x20u
#define WDI_ADVERTISEMENT_PRESENT_SECONDARY_TYPES 0x40u

typedef struct _WDI_P2P_DEVICE_INFO {
    UCHAR DeviceAddress[6];
    USHORT ConfigMethods;
    UCHAR PrimaryDeviceType[8];  // the OS's order
    WDI_BYTE_ARRAY DeviceName;
} WDI_P2P_DEVICE_INFO;

typedef struct _WDI_P2P_ADVERTISEMENT_PARAMETERS {
    ULONG Presence;  // WDI_ADVERTISEMENT_PRESENT_*
    WDI_BYTE_ARRAY BeaconIes;
    WDI_BYTE_ARRAY ProbeResponseIes;
    WDI_BYTE_ARRAY RequestIes;
    UCHAR DeviceCapabilityBitmap;
    ULONG WpsVersions;
    UCHAR GroupCapabilityBitmap;
    ULONG MaximumGroupLimit;
    WDI_P2P_DEVICE_INFO DeviceInfo;
    WDI_BYTE_ARRAY SecondaryDeviceTypes;  // whole 8-byte entries
} WDI_P2P_ADVERTISEMENT_PARAMETERS, *PWDI_P2P_ADVERTISEMENT_PARAMETERS;

NTSTATUS WdiTlvParseSetAdvertisementInformation(ULONG length, const UCHAR* tlvs, const void* context,
                                                PVOID parameters);
VOID WdiTlvCleanupSetAdvertisementInformation(PVOID parameters);
NTSTATUS WdiTlvGenerateSetAdvertisementInformation(const WDI_P2P_ADVERTISEMENT_PARAMETERS* parameters,
                                                   ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                                   PUCHAR* outBuffer);

// ---- the send-request and send-response public-action-frame tasks ----------------------------------------------
// The request task needs WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS, the response task
// WDI_TLV_P2P_ACTION_FRAME_RESPONSE_PARAMETERS; every other TLV is optional. A group id carries 6 to 38
// bytes.
#define WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS 0x02B0u  // {u32 frame type, 6-byte peer, u8 token,
                                                                  //  u32 send timeout ms, u32 dwell ms}
#define WDI_TLV_P2P_ACTION_FRAME_RESPONSE_PARAMETERS 0x02B1u      // the same layout
#define WDI_TLV_P2P_ACTION_FRAME_PARAMETERS_SIZE 19u
#define WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS 0x02B2u     // {u8 intent, u8 tie breaker, u16 GO timeout,
                                                                  //  u16 client timeout, 6-byte interface, u8 group cap}
#define WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS_SIZE 13u
#define WDI_TLV_P2P_GO_NEGOTIATION_RESPONSE_PARAMETERS 0x02B3u    // {u8 status, then the request's layout}
#define WDI_TLV_P2P_GO_NEGOTIATION_RESPONSE_PARAMETERS_SIZE 14u
#define WDI_TLV_P2P_GO_NEGOTIATION_CONFIRMATION_PARAMETERS 0x02B4u  // {u8 status, u8 group capability}
#define WDI_TLV_P2P_GO_NEGOTIATION_CONFIRMATION_PARAMETERS_SIZE 2u
#define WDI_TLV_P2P_INVITATION_REQUEST_PARAMETERS 0x02B5u         // {u16 GO timeout, u16 client timeout,
                                                                  //  u8 invitation flags, u8 persistent}
#define WDI_TLV_P2P_INVITATION_REQUEST_PARAMETERS_SIZE 6u
#define WDI_TLV_P2P_INVITATION_RESPONSE_PARAMETERS 0x02B6u        // {u8 status, u16 GO timeout, u16 client timeout}
#define WDI_TLV_P2P_INVITATION_RESPONSE_PARAMETERS_SIZE 5u
#define WDI_TLV_P2P_PROVISION_DISCOVERY_REQUEST_PARAMETERS 0x02B7u  // {u8 group capability, ...}
#define WDI_TLV_P2P_GROUP_ID 0x02B8u                              // {6-byte device address, SSID (0-32 bytes)}
#define WDI_TLV_P2P_GROUP_BSSID 0x02B9u                           // 6 bytes
#define WDI_TLV_P2P_CHANNEL_NUMBER 0x02BAu                        // {3-byte country, u8 operating class, u8 channel}

#define WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST 0x001u
#define WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_RESPONSE 0x002u
#define WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_CONFIRMATION 0x004u
#define WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST 0x008u
#define WDI_P2P_ACTION_PRESENT_INVITATION_RESPONSE 0x010u
#define WDI_P2P_ACTION_PRESENT_PROVISION_REQUEST 0x020u
#define WDI_P2P_ACTION_PRESENT_GROUP_ID 0x040u
#define WDI_P2P_ACTION_PRESENT_GROUP_BSSID 0x080u
#define WDI_P2P_ACTION_PRESENT_CHANNEL_NUMBER 0x100u
#define WDI_P2P_ACTION_PRESENT_VENDOR_IES 0x200u

// WDI action frame types.
#define WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST 1u
#define WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_RESPONSE 2u
#define WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_CONFIRMATION 3u
#define WDI_P2P_ACTION_FRAME_INVITATION_REQUEST 4u
#define WDI_P2P_ACTION_FRAME_INVITATION_RESPONSE 5u
#define WDI_P2P_ACTION_FRAME_PROVISION_DISCOVERY_REQUEST 6u
#define WDI_P2P_ACTION_FRAME_PROVISION_DISCOVERY_RESPONSE 7u

typedef struct _WDI_P2P_ACTION_FRAME_PARAMETERS {
    ULONG FrameType;  // WDI_P2P_ACTION_FRAME_*
    UCHAR PeerDeviceAddress[6];
    UCHAR DialogToken;
    ULONG SendTimeout;  // ms
    ULONG DwellTime;    // ms
} WDI_P2P_ACTION_FRAME_PARAMETERS;

typedef struct _WDI_P2P_GO_NEGOTIATION_PARAMETERS {
    UCHAR Status;  // responses only
    UCHAR GoIntent;
    UCHAR TieBreaker;
    USHORT GoConfigTimeout;
    USHORT ClientConfigTimeout;
    UCHAR IntendedInterfaceAddress[6];
    UCHAR GroupCapability;
} WDI_P2P_GO_NEGOTIATION_PARAMETERS;

typedef struct _WDI_P2P_INVITATION_PARAMETERS {
    UCHAR Status;  // responses only
    USHORT GoConfigTimeout;
    USHORT ClientConfigTimeout;
    UCHAR InvitationFlags;  // requests only
    UCHAR Persistent;       // requests only
} WDI_P2P_INVITATION_PARAMETERS;

typedef struct _WDI_P2P_GROUP_ID {
    UCHAR DeviceAddress[6];
    UCHAR SsidLength;
    UCHAR Ssid[32];
} WDI_P2P_GROUP_ID;

typedef struct _WDI_P2P_SEND_ACTION_FRAME_PARAMETERS {
    ULONG Presence;  // WDI_P2P_ACTION_PRESENT_*
    WDI_P2P_ACTION_FRAME_PARAMETERS Frame;
    WDI_P2P_GO_NEGOTIATION_PARAMETERS GoNegotiation;  // request, response or confirmation (status, capability)
    WDI_P2P_INVITATION_PARAMETERS Invitation;         // request or response
    UCHAR ProvisionGroupCapability;
    WDI_P2P_GROUP_ID GroupId;
    UCHAR GroupBssid[6];
    UCHAR ChannelNumber[5];  // country (3), operating class, channel
    WDI_BYTE_ARRAY VendorIes;
} WDI_P2P_SEND_ACTION_FRAME_PARAMETERS, *PWDI_P2P_SEND_ACTION_FRAME_PARAMETERS;

NTSTATUS WdiTlvParseTaskP2pSendRequestActionFrame(ULONG length, const UCHAR* tlvs, const void* context,
                                                  PVOID parameters);
NTSTATUS WdiTlvParseTaskP2pSendResponseActionFrame(ULONG length, const UCHAR* tlvs, const void* context,
                                                   PVOID parameters);
VOID WdiTlvCleanupTaskP2pSendActionFrame(PVOID parameters);
// `response` chooses the frame-parameters TLV of the response task.
NTSTATUS WdiTlvGenerateTaskP2pSendActionFrame(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                              BOOLEAN response, ULONG reservedHeaderLength, const void* context,
                                              PULONG outLength, PUCHAR* outBuffer);
