// The 32-bit fields of a private request's record: the record has no alignment, so a field is read
// and written through a copy, in the host's (little-endian) order. For the private request files.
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

inline void Write32(PUCHAR at, ULONG v) { std::memcpy(at, &v, sizeof(v)); }

}  // namespace private_record
