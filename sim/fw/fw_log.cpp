/*
 * Simulates the firmware's side of a log ring in chip memory and the semaphores that decide
 * whether host or firmware may touch it. The host reaches the semaphores through register hooks,
 * the firmware through direct calls under the device lock, and both change one owner table. Layout
 * has to run before Write, because a ring of size zero takes nothing. Write holds the log
 * semaphore while it copies bytes and moves the positions, then signals the host.
 */
#include "fw/fw_log.h"

#include <algorithm>

namespace sim::fw {

namespace {
constexpr uint32_t kReadTaken = 1;
constexpr uint32_t kReadHeldAgain = 3;
constexpr uint32_t kReadBusy = 2;
}  // namespace

// ---- semaphores ------------------------------------------------------------------------------------------------
ConsysSemaphores::ConsysSemaphores(sim::chip::Chip& chip) : chip_(chip)
{
    owner_.fill(Owner::Free);
    for (unsigned n = 0; n < kSemaCount; ++n) {
        // The read is itself the attempt to take, so it changes the owner and the counters.
        chip_.SetReadHook(kSemaTakeBase + 4 * n, [this, n](sim::chip::RegisterFile&, uint32_t) {
            switch (owner_[n]) {
            case Owner::Free:
                owner_[n] = Owner::Host;
                ++takes_[n];
                return kReadTaken;
            case Owner::Host:
                return kReadHeldAgain;
            case Owner::Firmware:
            default:
                ++busy_[n];
                return kReadBusy;
            }
        });
        chip_.SetWriteHook(kSemaReleaseBase + 4 * n, [this, n](sim::chip::RegisterFile&, uint32_t, uint32_t value) {
            // A release written while the semaphore is free or the firmware's changes nothing and
            // is not counted.
            if (value == 1 && owner_[n] == Owner::Host) {
                owner_[n] = Owner::Free;
                ++releases_[n];
            }
        });
    }
}

ConsysSemaphores::~ConsysSemaphores()
{
    // The hooks capture this object, so they must be gone before it is.
    for (unsigned n = 0; n < kSemaCount; ++n) {
        chip_.ClearHooks(kSemaTakeBase + 4 * n);
        chip_.ClearHooks(kSemaReleaseBase + 4 * n);
    }
}

bool ConsysSemaphores::FirmwareTake(unsigned n)
{
    bool taken = false;
    chip_.UnderDeviceLock([&] {
        // Taking again what the firmware already holds succeeds; holds are not counted, so one
        // release frees it.
        if (n < kSemaCount && owner_[n] != Owner::Host) {
            owner_[n] = Owner::Firmware;
            taken = true;
        }
    });
    return taken;
}

void ConsysSemaphores::FirmwareRelease(unsigned n)
{
    chip_.UnderDeviceLock([&] {
        if (n < kSemaCount && owner_[n] == Owner::Firmware) {
            owner_[n] = Owner::Free;
        }
    });
}

void ConsysSemaphores::HoldByFirmware(unsigned n, bool hold)
{
    if (hold) {
        (void)FirmwareTake(n);
    } else {
        FirmwareRelease(n);
    }
}

ConsysSemaphores::Owner ConsysSemaphores::OwnerOf(unsigned n) const
{
    Owner owner = Owner::Free;
    chip_.UnderDeviceLock([&] { owner = n < kSemaCount ? owner_[n] : Owner::Free; });
    return owner;
}

uint64_t ConsysSemaphores::HostTakes(unsigned n) const
{
    uint64_t v = 0;
    chip_.UnderDeviceLock([&] { v = n < kSemaCount ? takes_[n] : 0; });
    return v;
}

uint64_t ConsysSemaphores::HostReleases(unsigned n) const
{
    uint64_t v = 0;
    chip_.UnderDeviceLock([&] { v = n < kSemaCount ? releases_[n] : 0; });
    return v;
}

uint64_t ConsysSemaphores::BusyReads(unsigned n) const
{
    uint64_t v = 0;
    chip_.UnderDeviceLock([&] { v = n < kSemaCount ? busy_[n] : 0; });
    return v;
}

// ---- the log ring --------------------------------------------------------------------------------------------------
FwLogRing::FwLogRing(sim::chip::Chip& chip, ConsysSemaphores& semaphores) : chip_(chip), semaphores_(semaphores) {}

void FwLogRing::Layout(uint32_t base, uint32_t size)
{
    chip_.UnderDeviceLock([&] {
        base_ = base;
        size_ = size;
        chip_.Poke(base_, kFwLogHeaderOffset);
        chip_.Poke(base_ + 4, size_);
        // The read word is an offset, the two write positions are chip addresses; both forms now
        // name the first data byte, which means empty.
        chip_.Poke(HeaderAddress(), 0);
        chip_.Poke(HeaderAddress() + 4, DataAddress());
        chip_.Poke(HeaderAddress() + 8, DataAddress());
        if (chip_.model().design == 0x3602) {
            chip_.Poke(kFwLogReadPointer3602, 0);
        }
    });
}

uint8_t FwLogRing::PeekByte(uint32_t address) const
{
    return static_cast<uint8_t>(chip_.Peek(address & ~3u) >> ((address & 3u) * 8));
}

void FwLogRing::PokeByte(uint32_t address, uint8_t value)
{
    // Memory is changed by whole words: address 0x1002 is bits 16 to 23 of the word at 0x1000.
    const uint32_t shift = (address & 3u) * 8;
    const uint32_t word = chip_.Peek(address & ~3u);
    chip_.Poke(address & ~3u, (word & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift));
}

uint32_t FwLogRing::ReadOffset() const
{
    uint32_t offset = 0;
    chip_.UnderDeviceLock([&] {
        offset = chip_.model().design == 0x3602 ? chip_.Peek(kFwLogReadPointer3602) : chip_.Peek(HeaderAddress());
    });
    return offset;
}

uint32_t FwLogRing::WriteOffset() const
{
    uint32_t offset = 0;
    chip_.UnderDeviceLock([&] { offset = chip_.Peek(HeaderAddress() + 4) - DataAddress(); });
    return offset;
}

void FwLogRing::SetPositions(uint32_t writePosition, uint32_t secondPosition)
{
    chip_.UnderDeviceLock([&] {
        chip_.Poke(HeaderAddress() + 4, writePosition);
        chip_.Poke(HeaderAddress() + 8, secondPosition);
    });
}

size_t FwLogRing::Write(const std::vector<uint8_t>& bytes)
{
    size_t written = 0;
    bool wrote = false;
    chip_.UnderDeviceLock([&] {
        // Write already runs under the device lock here, and the nested calls enter it again.
        if (size_ == 0 || !semaphores_.FirmwareTake(kSemaFwLog)) {
            return;
        }
        // The remainder keeps both offsets inside the data area, whatever the host or SetPositions
        // stored.
        const uint32_t read = ReadOffset() % size_;
        uint32_t write = WriteOffset() % size_;
        // One byte stays unused, so equal offsets can only mean empty. With size 4096, read 10 and
        // write 5 the room is 4100 % 4096 = 4; an empty ring has 4095.
        const uint32_t room = (read + size_ - write - 1) % size_;
        written = std::min<size_t>(bytes.size(), room);
        for (size_t i = 0; i < written; ++i) {
            PokeByte(DataAddress() + write, bytes[i]);
            write = (write + 1) % size_;
        }
        // The positions move only once the bytes are in place.
        chip_.Poke(HeaderAddress() + 4, DataAddress() + write);
        chip_.Poke(HeaderAddress() + 8, DataAddress() + write);
        if (chip_.model().design == 0x3602) {
            chip_.Poke(HeaderAddress(), read);
        }
        semaphores_.FirmwareRelease(kSemaFwLog);
        wrote = written != 0;
    });
    // Raised after the semaphore is given back, and not at all when no byte was stored.
    if (wrote) {
        chip_.RaiseSoftwareInterrupt(kSwIntFwLog);
    }
    return written;
}

}  // namespace sim::fw
