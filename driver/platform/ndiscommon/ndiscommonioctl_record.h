// The fields of a private request's record and of the firmware records it reports: a record has no
// alignment, so a field is read and written with the byte readers of Common/byteorder.h; the bit fields
// of a word with Bits. For the private request files.
#pragma once

#include "kshim/nt_types.h"

namespace private_record {

// The `count` bits of a word from bit `low` up.
inline ULONG Bits(ULONG word, ULONG low, ULONG count) { return (word >> low) & ((1u << count) - 1u); }

}  // namespace private_record
