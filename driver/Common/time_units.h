// The units the driver counts time in, and the clock it reads: the system time and timer due times count
// 100 ns units; the firmware's quotas and stay times count microseconds.
#pragma once

#include "kshim/ke.h"
#include "kshim/nt_types.h"

inline constexpr LONGLONG kUnitsPerMs = 10000;         // 100 ns units in a millisecond
inline constexpr LONGLONG kUnitsPerSecond = 10000000;  // 100 ns units in a second
inline constexpr ULONG kMicrosecondsPerMillisecond = 1000;

// The system time now, in 100 ns units: the one clock read behind the driver's time stamps and ages.
inline LONGLONG SystemTimeNow()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

// The same reading for the records that keep their time stamps unsigned.
inline ULONG64 SystemTimeStamp() { return static_cast<ULONG64>(SystemTimeNow()); }
