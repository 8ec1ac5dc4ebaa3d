// Fuzz target: beacons and probe responses the running device receives while a scan of the OS runs,
// written into the chip's frame ring with the generation's descriptor and taken by the interrupt, the
// receive-ring service and the frame intake into the scan's own intake: the beacon and probe-response
// checks, the hidden-network naming, the Wi-Fi Direct device collection beside it, the scan table's
// entry, the 20/40 coexistence table and the repository of what the scans found. The station stays
// connected; the OS starts a scan whenever none runs, and every 32 inputs the clock moves on a little
// (the scan goes on to its next channels and ends in its time, the OS starts the next).
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), whether the frame keeps the type it has (bit
// 1; else it is made a beacon, or a probe response with bit 2), whether the addresses are made a
// broadcast (beacon) or the station's own (probe response) receiver and a transmitter and BSSID of
// byte 2's choosing (bit 3); byte 1 the descriptor's channel byte; byte 2 the last byte of the
// transmitter's address; the rest is the 802.11 frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"

namespace {

constexpr size_t kControlBytes = 3;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A scan of the OS running on the device (one is started when the last has ended).
qzlfuzz::LiveDevice& Scanning(USHORT deviceId)
{
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(deviceId);
    qzlfuzz::Phase phase("scan running");
    d.Wifi().Poll();
    if (!d.Wifi().ScanRunning()) {
        kshim::host::ScanParameters scan;
        if (d.Wifi().StartScan(scan) != STATUS_SUCCESS) {
            qzlfuzz::live::Fail("the scan did not start");
        }
        qzlfuzz::LiveDevice::Settle();
    }
    return d;
}

}  // namespace

// Both devices, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(0x3502);
    (void)qzlfuzz::LiveDevice::Of(0x3602);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 24 || size - kControlBytes > 2304) {
        return 0;
    }
    const USHORT deviceId = (data[0] & 1) != 0 ? 0x3602 : 0x3502;
    (void)qzlfuzz::LiveDevice::Of(deviceId);
    qzlfuzz::Phase whole("input");
    qzlfuzz::LiveDevice& d = Scanning(deviceId);
    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    const uint8_t mode = data[0];
    const bool probeResponse = (mode & 4) != 0;
    if ((mode & 2) == 0) {
        frame[0] = probeResponse ? 0x50 : 0x80;
    }
    if ((mode & 8) != 0) {
        uint8_t sender[6] = {0x02, 0x5C, 0x00, 0x00, 0x00, data[2]};
        std::memcpy(&frame[4], probeResponse ? d.Own() : kBroadcast, 6);
        std::memcpy(&frame[10], sender, 6);
        std::memcpy(&frame[16], sender, 6);
    }
    sim::chip::RxdFields fields;
    fields.wlanIndex = 255;
    fields.bssIndex = 15;
    fields.channel = data[1];
    fields.unicast = probeResponse;
    fields.group = !probeResponse;
    d.Receive(frame, fields);
    d.EndInput();

    // The scan goes on now and then: its channels' time passes, and it ends in its own time.
    static unsigned inputs = 0;
    if (++inputs % 32 == 0) {
        (void)kshim::host::WifiWaitIndicationsAfter(kshim::host::WifiIndicationsEnd(), 20000,
                                               qzlfuzz::LiveDevice::After(50));
        d.EndInput();
    }
    return 0;
}
