// The third generation's firmware log ring in chip memory and the connection-subsystem semaphores
// that guard it (docs/hardware.md, "The firmware log ring").
//
// Semaphores: 32 of them. Reading 0x7C070000 + 4n takes semaphore n for the host when it is free (the
// read gives 1); a host that holds it already reads 3; one the firmware holds reads 2 (not taken).
// Writing 1 to 0x7C070200 + 4n gives the host's hold back.
//
// Log ring: the common header at the log base {u32 offset of ring 0's header from the base, u32 size
// of ring 0's data area}, ring 0's header {u32 read position word, u32 write position, u32 second
// position} with the data area behind its 32 bytes. The firmware writes log text under semaphore 19,
// moves its write position (a chip address inside the data area) and raises software interrupt bit
// 15. Where the host's read offset comes from differs per design: 3602 takes it in host-communication
// register 0x7C03C024 (and mirrors it into the header's read word), 3601 in the header's read word.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chip/chip.h"

namespace sim::fw {

constexpr uint32_t kSemaTakeBase = 0x7C070000;
constexpr uint32_t kSemaReleaseBase = 0x7C070200;
constexpr unsigned kSemaCount = 32;
constexpr unsigned kSemaFwLog = 19;
constexpr uint32_t kFwLogReadPointer3602 = 0x7C03C024;
constexpr uint32_t kFwLogHeaderOffset = 0x60;  // ring 0's header, right behind the common header
constexpr uint32_t kFwLogRingHeaderSize = 32;
constexpr uint32_t kFwLogDefaultSize = 4096;
constexpr uint32_t kSwIntFwLog = 0x8000;

class ConsysSemaphores {
public:
    enum class Owner { Free, Host, Firmware };

    // Installs the take and release registers' behaviour on the chip.
    explicit ConsysSemaphores(sim::chip::Chip& chip);
    // The registers go back to plain words.
    ~ConsysSemaphores();
    ConsysSemaphores(const ConsysSemaphores&) = delete;
    ConsysSemaphores& operator=(const ConsysSemaphores&) = delete;

    // The firmware's side (under the chip's lock, as the registers' hooks are).
    bool FirmwareTake(unsigned n);
    void FirmwareRelease(unsigned n);
    // Knob: the firmware holds semaphore n until told otherwise.
    void HoldByFirmware(unsigned n, bool hold);
    Owner OwnerOf(unsigned n) const;
    // Host takes and releases of semaphore n so far, and the reads that found it held by the firmware.
    uint64_t HostTakes(unsigned n) const;
    uint64_t HostReleases(unsigned n) const;
    uint64_t BusyReads(unsigned n) const;

private:
    sim::chip::Chip& chip_;
    std::array<Owner, kSemaCount> owner_{};
    std::array<uint64_t, kSemaCount> takes_{};
    std::array<uint64_t, kSemaCount> releases_{};
    std::array<uint64_t, kSemaCount> busy_{};
};

class FwLogRing {
public:
    FwLogRing(sim::chip::Chip& chip, ConsysSemaphores& semaphores);

    // Lays the headers out at `base` with a data area of `size` bytes, both positions at its start.
    void Layout(uint32_t base, uint32_t size = kFwLogDefaultSize);
    uint32_t Base() const { return base_; }
    uint32_t HeaderAddress() const { return base_ + kFwLogHeaderOffset; }
    uint32_t DataAddress() const { return HeaderAddress() + kFwLogRingHeaderSize; }
    uint32_t Size() const { return size_; }

    // Writes log bytes as the firmware does: under semaphore 19 (nothing is written while the host
    // holds it), as many as fit before the host's read offset, then raises software interrupt bit 15.
    // Returns the bytes written.
    size_t Write(const std::vector<uint8_t>& bytes);
    // The host's read offset as the firmware sees it, and the firmware's write offset.
    uint32_t ReadOffset() const;
    uint32_t WriteOffset() const;
    // Knob: the header's positions as given (a chip address each), for a firmware that lies.
    void SetPositions(uint32_t writePosition, uint32_t secondPosition);

private:
    uint8_t PeekByte(uint32_t address) const;
    void PokeByte(uint32_t address, uint8_t value);

    sim::chip::Chip& chip_;
    ConsysSemaphores& semaphores_;
    uint32_t base_ = 0;
    uint32_t size_ = 0;
};

}  // namespace sim::fw
