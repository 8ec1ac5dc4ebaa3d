// Wi-Fi Direct frames: the vendor OUIs of the P2P and WPS elements and the SSID prefix of every group.
#pragma once

#include "kshim/nt_types.h"

inline constexpr UCHAR kP2pOui[4] = {0x50, 0x6F, 0x9A, 0x09};
inline constexpr UCHAR kWpsOui[4] = {0x00, 0x50, 0xF2, 0x04};
// The bytes of a vendor element's OUI and type, as the two above hold them.
inline constexpr ULONG kOuiAndTypeLen = 4;
// The SSID every P2P probe names, and the prefix of every group's SSID.
inline constexpr char kP2pWildcardSsid[] = "DIRECT-";
inline constexpr ULONG kP2pWildcardSsidLen = sizeof(kP2pWildcardSsid) - 1;

