// The checked walk over IEEE 802.11 information elements (one-byte id, one-byte length, body): an
// element is yielded only when its header and its whole body lie inside the buffer; bytes left at the
// end that do not form a whole element are reported, never read as one.
#pragma once

#include "Common/dot11_ids.h"
#include "kshim/nt_types.h"

#define DOT11_IE_HEADER_SIZE 2

// The body of the supported rates element of an OFDM-only BSS the driver starts: the eight OFDM rates in
// 500 kb/s units, 6, 12 and 24 Mb/s marked basic (bit 7).
constexpr UCHAR DOT11_OFDM_RATES_BASIC[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
// The body of the supported rates element of a CCK-only BSS: the four CCK rates (1, 2, 5.5 and 11 Mb/s)
// marked basic.
constexpr UCHAR DOT11_CCK_RATES_BASIC[4] = {0x82, 0x84, 0x8B, 0x96};
// The default 2.4 GHz rates: the four CCK rates marked basic and 9, 18, 36 and 54 Mb/s.
constexpr UCHAR DOT11_DEFAULT_RATES_24G[8] = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};

typedef struct _DOT11_IE_WALK {
    const UCHAR* Cursor;  // the next element's header
    ULONG Remaining;      // bytes from Cursor to the end of the buffer
    // The element yielded by the last successful step.
    UCHAR Id;
    UCHAR Length;
    const UCHAR* Body;
    // Set when the walk stopped on bytes that do not form a whole element (a cut header or a length
    // that runs past the buffer).
    BOOLEAN Truncated;
} DOT11_IE_WALK, *PDOT11_IE_WALK;

// Starts a walk over length bytes of elements (a null buffer walks nothing).
void Dot11IeWalkInit(PDOT11_IE_WALK walk, const UCHAR* buffer, ULONG length);
// Steps to the next whole element: TRUE with Id, Length and Body set; FALSE at the end (Truncated
// tells whether unusable bytes were left).
BOOLEAN Dot11IeWalkNext(PDOT11_IE_WALK walk);
// Steps to the next vendor-specific element whose body starts with the given OUI-and-type bytes.
BOOLEAN Dot11IeWalkNextVendor(PDOT11_IE_WALK walk, const UCHAR* ouiAndType, ULONG ouiAndTypeLength);
