// The fields of a private request's record and of the firmware records it reports: a record has no
// alignment, so a field is read and written through a copy, in the host's (little-endian) order. For the
// private request files.
#pragma once

#include <cstring>

#include "kshim/nt_types.h"

namespace private_record {

inline ULONG Read32(const UCHAR* at)
{
    ULONG v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

inline USHORT Read16(const UCHAR* at)
{
    USHORT v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

inline void Write32(PUCHAR at, ULONG v) { std::memcpy(at, &v, sizeof(v)); }

// The `count` bits of a word from bit `low` up.
inline ULONG Bits(ULONG word, ULONG low, ULONG count) { return (word >> low) & ((1u << count) - 1u); }

}  // namespace private_record
