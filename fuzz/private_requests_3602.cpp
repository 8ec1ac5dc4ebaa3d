// Fuzz target: the control device's private requests (fuzz/private_requests.cpp) to a running,
// connected 3602, the third generation: its handlers send unified commands, or none where the chip has
// no command for the request. A process runs one chip (one control device serves the driver, the
// first device's), so the second generation has the target of its own.
#define QZL_PRIVATE_REQUESTS_DEVICE 0x3602
#include "private_requests.cpp"
