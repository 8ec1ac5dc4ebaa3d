// The OS's 802.11 authentication and cipher algorithm values, under the OS's names: what a port's authentication
// algorithm and its unicast and group ciphers hold. The small cipher values are also the suite types
// of the RSN element. The one home of these values in the driver.
#pragma once

#include "kshim/nt_types.h"

constexpr ULONG DOT11_AUTH_ALGO_80211_OPEN = 1;
constexpr ULONG DOT11_AUTH_ALGO_80211_SHARED_KEY = 2;
constexpr ULONG DOT11_AUTH_ALGO_WPA = 3;
constexpr ULONG DOT11_AUTH_ALGO_WPA_PSK = 4;
constexpr ULONG DOT11_AUTH_ALGO_WPA_NONE = 5;
constexpr ULONG DOT11_AUTH_ALGO_RSNA = 6;
constexpr ULONG DOT11_AUTH_ALGO_RSNA_PSK = 7;
constexpr ULONG DOT11_AUTH_ALGO_WPA3_ENT_192 = 8;
constexpr ULONG WDI_AUTH_ALGO_WPA3_SAE = 9;
constexpr ULONG WDI_AUTH_ALGO_OWE = 10;
constexpr ULONG DOT11_AUTH_ALGO_WPA3_ENT = 11;
constexpr ULONG DOT11_AUTH_ALGO_IHV_START = 0x80000000u;
constexpr ULONG DOT11_AUTH_ALGO_IHV_SHARED_WEP = 0x80000004u;  // shared-key WEP through the IHV range

constexpr ULONG DOT11_CIPHER_ALGO_NONE = 0x00;
constexpr ULONG DOT11_CIPHER_ALGO_WEP40 = 0x01;
constexpr ULONG DOT11_CIPHER_ALGO_TKIP = 0x02;
constexpr ULONG DOT11_CIPHER_ALGO_CCMP = 0x04;
constexpr ULONG DOT11_CIPHER_ALGO_WEP104 = 0x05;
constexpr ULONG DOT11_CIPHER_ALGO_BIP = 0x06;
constexpr ULONG WDI_CIPHER_ALGO_GCMP_256 = 0x09;
constexpr ULONG WDI_CIPHER_ALGO_BIP_GMAC_256 = 0x0C;
constexpr ULONG DOT11_CIPHER_ALGO_WEP = 0x101;
constexpr ULONG DOT11_CIPHER_ALGO_IHV_START = 0x80000000u;
constexpr ULONG DOT11_CIPHER_ALGO_IHV_END = 0xFFFFFFFFu;
