// Little-endian (and the few big-endian) reads and writes of integers at any byte address: the one set
// of byte readers and writers the driver uses for frames, firmware records and OS records. Each reads
// or writes exactly its width; the caller has checked that the bytes lie inside its buffer. On a
// little-endian processor each little-endian access is one unaligned load or store.
#pragma once

#include <cstring>

#include "kshim/nt_types.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QZL_BYTEORDER_BIG 1
#else
#define QZL_BYTEORDER_BIG 0
#endif

inline USHORT ReadLe16(const UCHAR* p)
{
    if (QZL_BYTEORDER_BIG) {
        return static_cast<USHORT>(p[0] | (p[1] << 8));
    }
    USHORT v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline ULONG ReadLe32(const UCHAR* p)
{
    if (QZL_BYTEORDER_BIG) {
        return ReadLe16(p) | (static_cast<ULONG>(ReadLe16(p + 2)) << 16);
    }
    ULONG v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline ULONG64 ReadLe48(const UCHAR* p) { return ReadLe32(p) | (static_cast<ULONG64>(ReadLe16(p + 4)) << 32); }
inline ULONG64 ReadLe64(const UCHAR* p) { return ReadLe32(p) | (static_cast<ULONG64>(ReadLe32(p + 4)) << 32); }
inline USHORT ReadBe16(const UCHAR* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }
inline ULONG ReadBe32(const UCHAR* p) { return (static_cast<ULONG>(ReadBe16(p)) << 16) | ReadBe16(p + 2); }

inline void WriteLe16(PUCHAR p, USHORT v)
{
    if (QZL_BYTEORDER_BIG) {
        p[0] = static_cast<UCHAR>(v);
        p[1] = static_cast<UCHAR>(v >> 8);
        return;
    }
    std::memcpy(p, &v, sizeof(v));
}
inline void WriteLe32(PUCHAR p, ULONG v)
{
    if (QZL_BYTEORDER_BIG) {
        WriteLe16(p, static_cast<USHORT>(v));
        WriteLe16(p + 2, static_cast<USHORT>(v >> 16));
        return;
    }
    std::memcpy(p, &v, sizeof(v));
}
inline void WriteLe64(PUCHAR p, ULONG64 v)
{
    if (QZL_BYTEORDER_BIG) {
        WriteLe32(p, static_cast<ULONG>(v));
        WriteLe32(p + 4, static_cast<ULONG>(v >> 32));
        return;
    }
    std::memcpy(p, &v, sizeof(v));
}
inline void WriteBe16(PUCHAR p, USHORT v)
{
    p[0] = static_cast<UCHAR>(v >> 8);
    p[1] = static_cast<UCHAR>(v);
}
inline void WriteBe64(PUCHAR p, ULONG64 v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<UCHAR>(v);
        v >>= 8;
    }
}
