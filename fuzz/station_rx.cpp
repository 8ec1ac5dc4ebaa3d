// Fuzz target: frames a connected station receives from its access point, written by the simulated
// firmware into the chip's frame ring with the generation's descriptor, and taken by the driver's
// interrupt, the receive-ring service, the frame intake and what follows: the data path past the
// BSSID test (QoS or not, protected and decrypted by the hardware or not, A-MSDU positions,
// fragments, group-addressed, EAPOL to the OS's supplicant), the wake-packet checks and the
// wake-reason indication of a descriptor with wake bits, and the access point's own management and
// action frames on the connected port (beacons of the joined network, channel switch, TWT, block ack).
// Deauthentication and disassociation are left to the MLME targets: they would end the connection
// every other input.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), whether the addresses are made the
// station's own (receiver, or the group address with bit 2), the access point's (transmitter) and the
// access point's (BSSID) (bit 1), whether the frame keeps the type it has (bit 3; else it is made a
// data frame), the sender's WLAN index (bits 4-5: the access point's, none, byte 2, the access
// point's), the wake flag (bit 6) and the fragment flag (bit 7); byte 1 the TID (bits 0-3), the
// A-MSDU position (bits 4-5), the translated flag (bit 6) and whether the hardware decrypted it (bit
// 7, security mode 4 with byte 2's low bits as the key index); bytes 3-4 the wake bits (10 bits from
// bit 13 of the wake word); the rest is the 802.11 frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"

namespace {

constexpr size_t kControlBytes = 5;
constexpr uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

}  // namespace

// Both devices, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(0x3502);
    (void)qzlfuzz::LiveDevice::Of(0x3602);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 10 || size - kControlBytes > 2304) {
        return 0;
    }
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of((data[0] & 1) != 0 ? 0x3602 : 0x3502);
    std::vector<uint8_t> frame(data + kControlBytes, data + size);
    const uint8_t mode = data[0];
    if ((mode & 8) == 0) {
        frame[0] = static_cast<uint8_t>((frame[0] & 0xF3) | 0x08);  // data
    }
    // Management frames that take the station off its network are left out.
    const uint8_t subtype = frame[0] >> 4;
    if ((frame[0] & 0x0C) == 0 && (subtype == 10 || subtype == 12)) {
        return 0;
    }
    if ((mode & 2) != 0 && frame.size() >= 22) {
        std::memcpy(&frame[4], (mode & 4) != 0 ? kGroup : d.Own(), 6);
        std::memcpy(&frame[10], qzlfuzz::LiveDevice::Bssid(), 6);
        std::memcpy(&frame[16], qzlfuzz::LiveDevice::Bssid(), 6);
        if ((frame[0] & 0x0C) == 0x08) {
            frame[1] = static_cast<uint8_t>((frame[1] & 0xFC) | 0x02);  // from the distribution system
        }
    }

    sim::chip::RxdFields fields = qzlfuzz::RxdFieldsOf(mode, data[1], data[2], d.ApWlanIndex(),
                                                        d.Adapter()->PortList[0]->BssIndex);
    fields.unicast = (mode & 4) == 0;
    fields.group = (mode & 4) != 0;
    fields.wake = (mode & 0x40) != 0;
    fields.wakeWord = (static_cast<uint32_t>(data[3] | data[4] << 8) & 0x3FF) << 13;
    d.Receive(frame, fields);
    d.EndInput();
    return 0;
}
