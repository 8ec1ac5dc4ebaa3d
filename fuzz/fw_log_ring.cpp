// Fuzz target: the firmware-log ring of a running third-generation device as the firmware fills it
// in chip memory: log bytes written as the firmware writes them (under its semaphore, then its
// software interrupt, which the driver's interrupt path serves by reading the ring), then the ring
// header's positions as a firmware that lies may leave them (any chip address), read by the driver's
// log poll. Whatever the positions, the driver reads no more than its copy of the ring holds and
// only from the ring's data area.
//
// Input: bytes 0-3 and 4-7 the write and second positions, as offsets from the ring's data area
// (little-endian, wrapping); byte 8 whether they are set (bit 0) and whether the poll runs again
// after them (bit 1); the rest the log bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "hal/common/hal_services.h"
#include "live_device.h"

namespace {

constexpr size_t kControlBytes = 9;

uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); }

}  // namespace

// The device, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(0x3602);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes || size - kControlBytes > 0x4000) {
        return 0;
    }
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(0x3602);
    sim::fw::FwLogRing& ring = d.Firmware().Log();
    if (size > kControlBytes) {
        (void)ring.Write(std::vector<uint8_t>(data + kControlBytes, data + size));
        qzlfuzz::LiveDevice::Settle();
    }
    if ((data[8] & 1) != 0) {
        ring.SetPositions(ring.DataAddress() + Le32(data), ring.DataAddress() + Le32(data + 4));
        if ((data[8] & 2) != 0) {
            (void)fwLogMmioHandler();
        }
        // A ring the driver refused stays as the firmware left it: it is laid out again for the next
        // input, both positions where the driver's read offset is.
        ring.SetPositions(ring.DataAddress() + ring.ReadOffset(), ring.DataAddress() + ring.ReadOffset());
    }
    d.EndInput();
    return 0;
}
