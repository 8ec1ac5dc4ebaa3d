// Fuzz target: frames a Wi-Fi Direct peer sends to the running device's Wi-Fi Direct device port (2),
// which the OS put in its listen state, written into the chip's frame ring with the generation's
// descriptor: the public action frames of the OS-driven path (GO negotiation, invitation, provision
// discovery, device discoverability, service discovery), handed to the OS as received action
// frames, the probe requests a listening device answers, and the probe responses and beacons of peers
// the device's discovery collects.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), whether the addresses are made the device
// port's (receiver, or broadcast with bit 2) and the peer's (transmitter, BSSID) (bit 1), and whether
// the frame keeps the type it has (bit 3; else it is made a management frame of its subtype); the rest
// is the 802.11 frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"

namespace {

constexpr size_t kControlBytes = 1;
constexpr uint8_t kPeer[6] = {0x02, 0x3D, 0x00, 0x00, 0x00, 0x07};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

qzlfuzz::LiveDevice& Listening(USHORT deviceId)
{
    static bool listening[2] = {};
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(deviceId);
    bool& once = listening[HalIsThirdGeneration(deviceId) ? 1 : 0];
    if (!once) {
        // The OS's listen state: available (the device answers probes and takes action frames).
        if (d.Wifi().P2pSetListenState(8, qzlfuzz::LiveDevice::kDevicePort) != STATUS_SUCCESS) {
            qzlfuzz::live::Fail("the Wi-Fi Direct device did not take its listen state");
        }
        d.EndInput();
        once = true;
    }
    return d;
}

}  // namespace

// Both devices, started and connected, their Wi-Fi Direct device ports in the listen state.
void QzlFuzzBeforeFirstInput()
{
    (void)Listening(0x3502);
    (void)Listening(0x3602);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 10 || size - kControlBytes > 2304) {
        return 0;
    }
    qzlfuzz::LiveDevice& d = Listening((data[0] & 1) != 0 ? 0x3602 : 0x3502);
    MP_PORT* port = d.Adapter()->PortList[qzlfuzz::LiveDevice::kDevicePort];
    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    const uint8_t mode = data[0];
    if ((mode & 8) == 0) {
        frame[0] = static_cast<uint8_t>(frame[0] & 0xF3);  // management
    }
    if ((mode & 2) != 0 && frame.size() >= 22) {
        std::memcpy(&frame[4], (mode & 4) != 0 ? kBroadcast : port->MacAddress, 6);
        std::memcpy(&frame[10], kPeer, 6);
        std::memcpy(&frame[16], (frame[0] & 0xF0) == 0x40 ? kBroadcast : kPeer, 6);
    }
    sim::chip::RxdFields fields;
    fields.wlanIndex = 255;
    fields.bssIndex = port->BssIndex;
    fields.unicast = (mode & 4) == 0;
    fields.group = (mode & 4) != 0;
    d.Receive(frame, fields);
    d.EndInput();
    return 0;
}
