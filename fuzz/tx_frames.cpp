// Fuzz target: the OS's transmit packets on the running device's station queue to its access point,
// laid out as the OS may lay them (one to four fragments of any length, empty ones included; the
// first shorter than an 802.11 header or not), with each exemption action: the queue's advance (the
// fragment count and length checks, the scatter entries, the ring choice by receiver), the hard
// transmit's frame checks (the header copy, the EtherType, EAPOL, DHCP, ARP and ICMP echo tests, the
// key and protection decisions), the descriptor, the ring, and the packets' return to the OS (sent,
// or marked not sent). The station stays connected; the OS puts it back on its network when an input
// took it off.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), the exemption action of every packet (bits
// 1-2), whether the frame is made the OS's data frame to the access point (bit 3: To-DS, the access
// point as receiver and BSSID, the station's own address as transmitter, the power-management bit
// clear; the frame's third address kept) and whether its body is made an LLC header with byte 2's
// EtherType choice in front of the rest (bit 4: EAPOL, IPv4, ARP, IPv6); byte 1 the number of
// packets (bits 0-2: 1 to 8); byte 2 the EtherType choice (bits 0-1); then per packet a layout byte
// (bits 0-1: 1 to 4 fragments; bit 2: lengths in units of 8 bytes) and a length byte per fragment;
// the rest is the frame every packet carries (each packet as much of it as its fragments hold).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"

// Both devices, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(0x3502);
    (void)qzlfuzz::LiveDevice::Of(0x3602);
}

namespace {

constexpr size_t kControlBytes = 3;
constexpr uint16_t kEtherTypes[4] = {0x888E, 0x0800, 0x0806, 0x86DD};
constexpr uint8_t kLlc[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes || size > 8192) {
        return 0;
    }
    const uint8_t mode = data[0];
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of((mode & 1) != 0 ? 0x3602 : 0x3502);
    kshim::host::WifiService& wifi = d.Wifi();
    qzlfuzz::Phase whole("input");
    // A station an input took off its network (the access point answered what it sent with a
    // deauthentication) is put back by the OS, at most every 64 inputs.
    static unsigned sinceReconnect = 0;
    ++sinceReconnect;
    if (sinceReconnect >= 64 &&
        (!wifi.DataPathOpen() || wifi.Connection().state != kshim::host::ConnectionState::Connected)) {
        sinceReconnect = 0;
        qzlfuzz::Phase phase("reconnect");
        (void)d.Reconnect();
        d.EndInput();
    }

    const unsigned packets = 1 + (data[1] & 7);
    size_t at = kControlBytes;
    std::vector<kshim::host::TxFrame> posted;
    for (unsigned p = 0; p < packets && at < size; ++p) {
        const uint8_t layout = data[at++];
        const unsigned fragments = 1 + (layout & 3);
        kshim::host::TxFrame packet;
        packet.exemption = static_cast<uint16_t>((mode >> 1) & 3);
        for (unsigned f = 0; f < fragments; ++f) {
            const uint32_t code = at < size ? data[at++] : 0;
            packet.lengths.push_back((layout & 4) != 0 ? code * 8 : code);
        }
        posted.push_back(std::move(packet));
    }
    std::vector<uint8_t> frame(data + at, data + size);
    if ((mode & 0x10) != 0) {
        // The LLC header of the chosen EtherType where the body of a plain data header starts.
        const uint16_t type = kEtherTypes[data[2] & 3];
        std::vector<uint8_t> llc(kLlc, kLlc + sizeof(kLlc));
        llc.push_back(static_cast<uint8_t>(type >> 8));
        llc.push_back(static_cast<uint8_t>(type));
        const size_t body = frame.size() < 24 ? frame.size() : 24;
        frame.insert(frame.begin() + static_cast<long>(body), llc.begin(), llc.end());
    }
    if ((mode & 8) != 0 && frame.size() >= 22) {
        frame[0] = static_cast<uint8_t>((frame[0] & 0xF3) | 0x08);  // data
        // To the distribution system, the power-management bit clear: the station stays awake for its
        // access point (which would otherwise hold the echoes of its frames, from input to input).
        frame[1] = static_cast<uint8_t>((frame[1] & 0xEC) | 0x01);
        std::memcpy(&frame[4], qzlfuzz::LiveDevice::Bssid(), 6);
        std::memcpy(&frame[10], d.Own(), 6);
    }
    for (kshim::host::TxFrame& packet : posted) {
        packet.bytes = frame;
    }
    {
        qzlfuzz::Phase phase("send");
        (void)wifi.SendPackets(posted);
    }
    qzlfuzz::LiveDevice::Settle();
    // The sent packets come back with the next advance (the OS's poll).
    wifi.Poll();
    d.EndInput();
    return 0;
}
