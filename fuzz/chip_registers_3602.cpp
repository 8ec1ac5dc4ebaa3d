// Fuzz target: the chip's register answers (fuzz/chip_registers.cpp) on a running, connected 3602,
// the third generation. A process runs one chip, so the second generation has the target of its own.
#define QZL_CHIP_REGISTERS_DEVICE 0x3602
#include "chip_registers.cpp"
