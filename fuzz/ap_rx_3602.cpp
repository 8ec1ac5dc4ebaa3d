// Fuzz target: frames the access point of a running 3602, the third generation, receives from a station
// associated with it (fuzz/ap_rx.cpp). A process runs one chip, so the second generation has the
// target of its own.
#define QZL_AP_RX_DEVICE 0x3602
#include "ap_rx.cpp"
