// Fuzz target: the chip's register answers the driver reads on its receive and transmit paths, on
// the running device (connected station): the interrupt statuses (host, MCU-to-host, PCIe MAC; a
// firmware-assert or PCIe-error bit starts a firmware recovery), the receive rings' indexes and
// counts (frame ring, event ring), the transmit rings' indexes (both data rings, the command ring), the
// ring engine's busy bits and the ownership register. An input says which registers
// give which answers, for how many reads (a chip whose answers cannot be trusted: an index past its
// ring or behind the reclaim index, busy bits that stay, a status with bits of no ring), then what
// the device does meanwhile: a frame from the access point arrives, the OS sends a packet, both, or
// time passes (the periodic work reads the statuses and ring indexes too). Answers not read by the
// input's end are taken back; the registers then answer as the chip does.
//
// A process runs one chip (every device of a process runs its periodic work while an input moves the
// clock, and every wait for rest waits for the threads of every device): this target the 3502,
// chip_registers_3602 (the same source) the 3602.
//
// A firmware-assert or PCIe-error bit (MCU-to-host bit 15 on the 3502; PCIe MAC bit 8 on the 3502, bit
// 16 on the 3602) starts the firmware recovery, which waits on the stand-in's clock (the subsystem reset,
// the download): an input that started one lets the clock run until the recovery has ended (at most
// 40 s of it), so that every input finds the device running again, not one still recovering from an
// input long past whose clock stood. A recovery costs about 100 ms of the host's time (the whole
// firmware downloaded again) where an input otherwise costs about 1 ms, and a random status word has
// such a bit half the time: those bits are let through at most once every 1,024 inputs (cleared from
// the answers otherwise), so that the target still runs at its rate.
//
// A register that reads all ones is a device that is gone: the target keeps its device, so an answer
// of all ones is given as 0xFFFFFFFE.
//
// Input: byte 0 chooses what happens (bits 1-2; bit 0 is not read: a frame received,
// a packet sent, both, 20 ms of the stand-in's clock); byte 1 the number of registers (bits 0-1: 1 to
// 4); then per register a byte (bits 0-4: which register: 16 the MCU-to-host status, 17 the PCIe MAC
// status, the others by their low four bits; bits 5-7: 1 to 8 answers) and its
// answers, 4 bytes each, little-endian (missing bytes are 0).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "chip/interrupts.h"
#include "chip/ownership.h"
#include "chip/wfdma.h"
#define QZLFUZZ_BEFORE_FIRST_INPUT
#include "fuzz_support.h"
#include "live_device.h"

#ifndef QZL_CHIP_REGISTERS_DEVICE
#define QZL_CHIP_REGISTERS_DEVICE 0x3502
#endif

namespace {

constexpr USHORT kDevice = QZL_CHIP_REGISTERS_DEVICE;
constexpr size_t kControlBytes = 2;
// The status bits that start a firmware recovery, and how many inputs at least come between two inputs
// whose answers may carry them.
constexpr uint32_t kSwIntRecoveryBits = kDevice == 0x3502 ? 0x8000u : 0u;
constexpr uint32_t kMacIntRecoveryBits = kDevice == 0x3502 ? 0x100u : 0x10000u;
constexpr unsigned kInputsPerRecovery = 1024;

// The register a selector names on this chip.
uint32_t RegisterOf(sim::chip::Chip& chip, unsigned selector)
{
    if ((selector & 31) == 16) {
        return sim::chip::kSwIntStatus;
    }
    if ((selector & 31) == 17) {
        return sim::chip::kMacIntStatus;
    }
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

// A firmware recovery asked for or under way (read only: the interrupt work's pending mark, the
// recovery's state, the mark that holds commands back until the subsystem reset) that has not ended in
// a request for the platform-level reset.
bool Recovering(MP_ADAPTER* a)
{
    const bool under = __atomic_load_n(&a->Recovery.IntRecoveryPending[0], __ATOMIC_ACQUIRE) != 0 ||
                       __atomic_load_n(&a->Recovery.FwRecoveryState, __ATOMIC_ACQUIRE) != 0 ||
                       __atomic_load_n(&a->FwCmd.RecoveryInProgress, __ATOMIC_ACQUIRE) != 0;
    return under && __atomic_load_n(&a->Recovery.PldrMark, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace

// The device, started and connected.
void QzlFuzzBeforeFirstInput()
{
    (void)qzlfuzz::LiveDevice::Of(kDevice);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes + 1 || size > 1024) {
        return 0;
    }
    const uint8_t mode = data[0];
    qzlfuzz::LiveDevice& d = qzlfuzz::LiveDevice::Of(kDevice);
    sim::chip::Chip& chip = d.Chip();
    qzlfuzz::Phase whole("input");
    // A station an input took off its network is put back by the OS, at most every 64 inputs.
    static unsigned sinceReconnect = 0;
    ++sinceReconnect;
    static unsigned sinceRecovery = kInputsPerRecovery;
    if (sinceRecovery < kInputsPerRecovery) {
        ++sinceRecovery;
    }
    if (sinceReconnect >= 64 && (!d.Wifi().DataPathOpen() ||
                                 d.Wifi().Connection().state != kshim::host::ConnectionState::Connected)) {
        sinceReconnect = 0;
        qzlfuzz::Phase phase("reconnect");
        (void)d.Reconnect();
        d.EndInput();
    }
    const unsigned registers = 1 + (data[1] & 3);
    size_t at = kControlBytes;
    std::vector<uint32_t> lied;
    for (unsigned r = 0; r < registers && at < size; ++r) {
        const uint8_t selector = data[at++];
        const unsigned count = 1 + (selector >> 5);
        std::vector<uint32_t> answers;
        for (unsigned k = 0; k < count; ++k) {
            uint32_t value = 0;
            for (unsigned b = 0; b < 4; ++b) {
                value |= static_cast<uint32_t>(at < size ? data[at++] : 0) << (8 * b);
            }
            answers.push_back(value == 0xFFFFFFFFu ? 0xFFFFFFFEu : value);
        }
        const uint32_t address = RegisterOf(chip, selector);
        if (address == sim::chip::kSwIntStatus || address == sim::chip::kMacIntStatus) {
            const uint32_t recoveryBits = address == sim::chip::kSwIntStatus ? kSwIntRecoveryBits : kMacIntRecoveryBits;
            for (uint32_t& a : answers) {
                if ((a & recoveryBits) != 0 && sinceRecovery < kInputsPerRecovery) {
                    a &= ~recoveryBits;
                } else if ((a & recoveryBits) != 0) {
                    sinceRecovery = 0;
                }
            }
        }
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
    if (Recovering(d.Adapter())) {
        qzlfuzz::Phase phase("recovery");
        const int64_t bound = qzlfuzz::LiveDevice::After(40000);
        uint64_t epoch = kshim::host::ProgressEpoch();
        while (Recovering(d.Adapter()) &&
               kshim::host::WaitProgress(&epoch, bound, std::chrono::steady_clock::now() + std::chrono::seconds(20)) ==
                   kshim::host::Progress::Settled) {
        }
        qzlfuzz::LiveDevice::Settle();
    }
    d.Wifi().Poll();
    d.EndInput();
    return 0;
}
