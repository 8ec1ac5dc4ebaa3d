// Fuzz target: the chip's register answers the driver reads on its receive and transmit paths, on
// the running device (connected station): the host interrupt status, the receive rings' indexes and
// counts (frame ring, event ring), the transmit rings' indexes (both data rings, the command ring), the
// ring engine's busy bits and the ownership register. An input says which registers
// give which answers, for how many reads (a chip whose answers cannot be trusted: an index past its
// ring or behind the reclaim index, busy bits that stay, a status with bits of no ring), then what
// the device does meanwhile: a frame from the access point arrives, the OS sends a packet, both, or
// time passes (the periodic work reads the statuses and ring indexes too). Answers not read by the
// input's end are taken back; the registers then answer as the chip does.
//
// The MCU-to-host and PCIe MAC interrupt statuses are left out: a bit of theirs the chip did not raise
// starts an error recovery the simulated chip takes no part in, after which the device sends nothing
// more, and every later input would run against a device that does nothing.
//
// A register that reads all ones is a device that is gone: the target keeps its device, so an answer
// of all ones is given as 0xFFFFFFFE.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602) and what happens (bits 1-2: a frame received,
// a packet sent, both, 20 ms of the stand-in's clock); byte 1 the number of registers (bits 0-1: 1 to
// 4); then per register a byte (bits 0-3: which register, bits 4-7: 1 to 16 answers) and its answers,
// 4 bytes each, little-endian (missing bytes are 0).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chip/interrupts.h"
#include "chip/ownership.h"
#include "chip/wfdma.h"
#include "fuzz_support.h"
#include "live_device.h"

namespace {

constexpr size_t kControlBytes = 2;

// The register a selector names on this chip.
uint32_t RegisterOf(sim::chip::Chip& chip, unsigned selector)
{
    const sim::chip::RingMap& rings = chip.rings();
    auto tx = [&](sim::chip::TxRole role, uint32_t reg) { return sim::chip::kTxRingBase + 0x10 * rings.TxRing(role) + reg; };
    auto rx = [&](sim::chip::RxRole role, uint32_t reg) { return sim::chip::kRxRingBase + 0x10 * rings.RxRing(role) + reg; };
    switch (selector & 15) {
    case 0:
        return sim::chip::kHostIntStatus;
    case 1:
        return tx(sim::chip::TxRole::Data1, sim::chip::kRingRegCpuIndex);
    case 2:
        return rx(sim::chip::RxRole::Events, sim::chip::kRingRegCount);
    case 3:
        return rx(sim::chip::RxRole::Frames, sim::chip::kRingRegDmaIndex);
    case 4:
        return rx(sim::chip::RxRole::Frames, sim::chip::kRingRegCpuIndex);
    case 5:
        return rx(sim::chip::RxRole::Events, sim::chip::kRingRegDmaIndex);
    case 6:
        return rx(sim::chip::RxRole::Events, sim::chip::kRingRegCpuIndex);
    case 7:
        return tx(sim::chip::TxRole::Data0, sim::chip::kRingRegDmaIndex);
    case 8:
        return tx(sim::chip::TxRole::Data1, sim::chip::kRingRegDmaIndex);
    case 9:
        return tx(sim::chip::TxRole::Command, sim::chip::kRingRegDmaIndex);
    case 10:
        return tx(sim::chip::TxRole::Data0, sim::chip::kRingRegCpuIndex);
    case 11:
        return sim::chip::kWfdmaGloCfg;
    case 12:
        return sim::chip::kWfdmaIdleGen2;
    case 13:
        return sim::chip::kLowPowerControl;
    case 14:
        return rx(sim::chip::RxRole::Frames, sim::chip::kRingRegCount);
    default:
        return tx(sim::chip::TxRole::Command, sim::chip::kRingRegCpuIndex);
    }
}

// A data frame from the access point to the station (an LLC header and a short IPv4 body), as the
// hardware hands it over decrypted.
std::vector<uint8_t> FrameFromAp(qzlfuzz::LiveDevice& d)
{
    std::vector<uint8_t> f(24, 0);
    f[0] = 0x08;
    f[1] = 0x02;  // from the distribution system
    std::memcpy(&f[4], d.Own(), 6);
    std::memcpy(&f[10], qzlfuzz::LiveDevice::Bssid(), 6);
    std::memcpy(&f[16], qzlfuzz::LiveDevice::Bssid(), 6);
    const uint8_t body[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x14,
                            0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 10, 0, 0, 1, 10, 0, 0, 2};
    f.insert(f.end(), body, body + sizeof(body));
    return f;
}

// A data frame of the OS to the access point.
std::vector<uint8_t> FrameToAp(qzlfuzz::LiveDevice& d)
{
    std::vector<uint8_t> f(24, 0);
    f[0] = 0x08;
    f[1] = 0x01;  // to the distribution system
    std::memcpy(&f[4], qzlfuzz::LiveDevice::Bssid(), 6);
    std::memcpy(&f[10], d.Own(), 6);
    std::memcpy(&f[16], qzlfuzz::LiveDevice::Bssid(), 6);
    const uint8_t body[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x14,
                            0x00, 0x02, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 10, 0, 0, 2, 10, 0, 0, 1};
    f.insert(f.end(), body, body + sizeof(body));
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 1 || size > 1024) {
        return 0;
    }
    const uint8_t mode = data[0];
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of((mode & 1) != 0 ? 0x3602 : 0x3502);
    sim::chip::Chip& chip = d.Chip();
    qzlfuzz::Phase whole("input");
    // A station an input took off its network is put back by the OS, at most every 64 inputs.
    static unsigned sinceReconnect = 0;
    ++sinceReconnect;
    if (sinceReconnect >= 64 && (!d.Wifi().DataPathOpen() ||
                                 d.Wifi().Connection().state != kshim::host::ConnectionState::Connected)) {
        sinceReconnect = 0;
        qzlfuzz::Phase phase("reconnect");
        (void)d.Reconnect();
        d.EndInput();
    }
    const int64_t clockAtStart = kshim::host::ClockNow();
    const size_t pendingAtStart = sim::air::Timeline::PendingEverywhere();

    const unsigned registers = 1 + (data[1] & 3);
    size_t at = kControlBytes;
    std::vector<uint32_t> lied;
    for (unsigned r = 0; r < registers && at < size; ++r) {
        const uint8_t selector = data[at++];
        const unsigned count = 1 + (selector >> 4);
        std::vector<uint32_t> answers;
        for (unsigned k = 0; k < count; ++k) {
            uint32_t value = 0;
            for (unsigned b = 0; b < 4; ++b) {
                value |= static_cast<uint32_t>(at < size ? data[at++] : 0) << (8 * b);
            }
            answers.push_back(value == 0xFFFFFFFFu ? 0xFFFFFFFEu : value);
        }
        const uint32_t address = RegisterOf(chip, selector);
        chip.AnswerReads(address, std::move(answers));
        lied.push_back(address);
    }

    const unsigned action = (mode >> 1) & 3;
    if (action == 1 || action == 2) {
        qzlfuzz::Phase phase("send");
        (void)d.Wifi().SendData({FrameToAp(d)});
    }
    if (action == 0 || action == 2) {
        sim::chip::RxdFields fields =
            qzlfuzz::RxdFieldsOf(0, 0x80, 0, d.ApWlanIndex(), d.Adapter()->PortList[0]->BssIndex);
        d.Receive(FrameFromAp(d), fields);
    }
    qzlfuzz::LiveDevice::Settle();
    if (action == 3) {
        qzlfuzz::Phase phase("time passes");
        (void)kshim::host::WifiWaitIndicationsAfter(kshim::host::WifiIndicationsEnd(), 20000,
                                               qzlfuzz::LiveDevice::After(20));
        qzlfuzz::LiveDevice::Settle();
    }
    for (uint32_t address : lied) {
        chip.AnswerReads(address, {});
    }
    d.Wifi().Poll();
    d.EndInput();
    qzlfuzz::LiveDevice::RunOnToScheduledWork(clockAtStart, pendingAtStart, 200);
    return 0;
}
