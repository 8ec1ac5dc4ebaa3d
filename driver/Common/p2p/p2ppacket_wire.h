// Wi-Fi Direct frames: the length of a vendor element's OUI and type, and the SSID prefix of every group.
#pragma once

#include "Common/dot11_ids.h"
#include "kshim/nt_types.h"

// The bytes of a vendor element's OUI and type, as DOT11_OUI_TYPE_P2P and DOT11_OUI_TYPE_WPS hold them.
inline constexpr ULONG kOuiAndTypeLen = 4;
// The SSID every P2P probe names, and the prefix of every group's SSID.
inline constexpr char kP2pWildcardSsid[] = "DIRECT-";
inline constexpr ULONG kP2pWildcardSsidLen = sizeof(kP2pWildcardSsid) - 1;

