// The units the driver counts time in: the system time and timer due times count 100 ns units;
// the firmware's quotas and stay times count microseconds.
#pragma once

#include "kshim/nt_types.h"

inline constexpr LONGLONG kUnitsPerMs = 10000;         // 100 ns units in a millisecond
inline constexpr LONGLONG kUnitsPerSecond = 10000000;  // 100 ns units in a second
inline constexpr ULONG kMicrosecondsPerMillisecond = 1000;
