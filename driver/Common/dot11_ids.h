// Element ids of IEEE 802.11 information elements and of the extension elements behind element 255:
// the one home of these values in the driver. Frames are parsed and built with these names.
#pragma once

#include "kshim/nt_types.h"

constexpr UCHAR DOT11_IE_SSID = 0;
constexpr UCHAR DOT11_IE_RATES = 1;
constexpr UCHAR DOT11_IE_DS_PARAMS = 3;
constexpr UCHAR DOT11_IE_TIM = 5;
constexpr UCHAR DOT11_IE_IBSS_PARAMS = 6;
constexpr UCHAR DOT11_IE_COUNTRY = 7;
constexpr UCHAR DOT11_IE_CHALLENGE = 16;
constexpr UCHAR DOT11_IE_POWER_CAPABILITY = 33;
constexpr UCHAR DOT11_IE_CSA = 37;  // channel switch announcement
constexpr UCHAR DOT11_IE_ERP = 42;
constexpr UCHAR DOT11_IE_HT_CAP = 45;
constexpr UCHAR DOT11_IE_RSN = 48;
constexpr UCHAR DOT11_IE_EXT_RATES = 50;
constexpr UCHAR DOT11_IE_ECSA = 60;  // extended channel switch announcement
constexpr UCHAR DOT11_IE_HT_OP = 61;
constexpr UCHAR DOT11_IE_SECONDARY_CHANNEL_OFFSET = 62;
constexpr UCHAR DOT11_IE_INTERWORKING = 107;
constexpr UCHAR DOT11_IE_EXT_CAP = 127;
constexpr UCHAR DOT11_IE_VHT_CAP = 191;
constexpr UCHAR DOT11_IE_VHT_OP = 192;
constexpr UCHAR DOT11_IE_WIDE_BW_CHANNEL_SWITCH = 194;
constexpr UCHAR DOT11_IE_CHANNEL_SWITCH_WRAPPER = 196;
constexpr UCHAR DOT11_IE_OP_MODE_NOTIFICATION = 199;
constexpr UCHAR DOT11_IE_TWT = 216;
constexpr UCHAR DOT11_IE_VENDOR = 221;
constexpr UCHAR DOT11_IE_RSNX = 244;  // RSN extension
constexpr UCHAR DOT11_IE_EXTENSION = 255;

// Extension element ids (the byte after the length of element 255).
constexpr UCHAR DOT11_IE_EXT_HE_CAP = 35;
constexpr UCHAR DOT11_IE_EXT_HE_OP = 36;
constexpr UCHAR DOT11_IE_EXT_MU_EDCA = 38;
constexpr UCHAR DOT11_IE_EXT_SPATIAL_REUSE = 39;
constexpr UCHAR DOT11_IE_EXT_HE_6G_CAP = 59;
constexpr UCHAR DOT11_IE_EXT_ANTI_CLOGGING_TOKEN = 93;
constexpr UCHAR DOT11_IE_EXT_EHT_OP = 106;
constexpr UCHAR DOT11_IE_EXT_EHT_CAP = 108;

// Organisation identifiers that open vendor-specific elements and RSN suites.
constexpr UCHAR DOT11_OUI_RSN[3] = {0x00, 0x0F, 0xAC};
constexpr UCHAR DOT11_OUI_MICROSOFT[3] = {0x00, 0x50, 0xF2};  // WPA, WMM and WPS elements
constexpr UCHAR DOT11_OUI_TYPE_WPA[4] = {0x00, 0x50, 0xF2, 0x01};  // the WPA element: OUI and type
constexpr UCHAR DOT11_OUI_WFA[3] = {0x50, 0x6F, 0x9A};        // Wi-Fi Alliance (P2P, WFD, OWE)
constexpr UCHAR DOT11_OUI_TYPE_P2P[4] = {0x50, 0x6F, 0x9A, 0x09};  // the P2P element: OUI and type
constexpr UCHAR DOT11_OUI_TYPE_WPS[4] = {0x00, 0x50, 0xF2, 0x04};  // the WPS element: OUI and type
constexpr UCHAR DOT11_OUI_PRE_STANDARD_HT[3] = {0x00, 0x90, 0x4C};
constexpr UCHAR DOT11_VENDOR_HT_CAP_TYPE = 51;  // the HT capabilities element under the pre-standard HT OUI
constexpr UCHAR DOT11_OUI_LEGACY_VENDOR[3] = {0x02, 0x3F, 0xA7};  // the vendor element of legacy peers
