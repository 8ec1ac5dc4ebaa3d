// Fuzz target: TWT teardown frames (fuzz/twt_teardown.cpp) a connected 3602, the third generation,
// receives from its access point while it holds an agreement with it. A process runs one chip (one
// control device serves the driver, the first device's), so the second generation has the target of
// its own.
#define QZL_TWT_TEARDOWN_DEVICE 0x3602
#include "twt_teardown.cpp"
