// Device memory through the stand-in: mapping a simulated chip's BAR, register calls reaching its
// registers, the gone device reading all ones, strict-mode failures of stray accesses, and the
// processor vendor text.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chip/chip.h"
#include "kshim/hal.h"
#include "kshim/host/control.h"
#include "kshim/host/pci_device.h"

namespace {

using sim::chip::Chip;

// Physical address where the tests here attach their device. The bus refuses overlapping ranges,
// so a test has to detach its device before the next one can attach at this base.
constexpr uint64_t kMmioBarBase = 0xF0000000;

PHYSICAL_ADDRESS Physical(uint64_t address)
{
    PHYSICAL_ADDRESS p;
    p.QuadPart = static_cast<LONGLONG>(address);
    return p;
}

// A chip on the bus with its whole BAR mapped; unmapped and detached at the end.
class MappedChip {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // attach or mapping is only recorded and base stays null for the destructor to check.
    explicit MappedChip(uint16_t deviceId) : chip(deviceId)
    {
        EXPECT_TRUE(kshim::host::PciAttach(&chip, kMmioBarBase));
        size = chip.BarSize(0);
        // The attach has to come first: mapping a range with no device behind it gives null.
        base = static_cast<PUCHAR>(MmMapIoSpaceEx(Physical(kMmioBarBase), size, PAGE_READWRITE | PAGE_NOCACHE));
        EXPECT_NE(base, nullptr);
    }
    ~MappedChip()
    {
        // A test that unmaps the BAR itself sets base to null, so the range is not unmapped twice.
        if (base != nullptr) {
            MmUnmapIoSpace(base, size);
        }
        kshim::host::PciDetach(&chip);
    }
    // Takes a byte offset into the BAR, not a chip address: on 0x3502, offset 0xE0010 reaches chip
    // register 0x7C060010.
    volatile ULONG* Reg(uint32_t offset) { return reinterpret_cast<volatile ULONG*>(base + offset); }

    Chip chip;
    PUCHAR base = nullptr;
    SIZE_T size = 0;
};

// Records strict-mode failures instead of failing the test.
class RecordViolations {
public:
    RecordViolations()
    {
        // The handler captures this, so the destructor has to remove it. Declared after a
        // MappedChip, the recorder is destroyed first, and violations raised while the chip is
        // torn down are no longer recorded.
        kshim::host::SetViolationHandler([this](const kshim::host::Violation& v) { seen.push_back(v.what); });
    }
    ~RecordViolations() { kshim::host::SetViolationHandler(nullptr); }
    std::vector<std::string> seen;
};

TEST(Mmio, RegisterCallsReachTheChipsRegisters)
{
    MappedChip m(0x3502);
    WRITE_REGISTER_ULONG(m.Reg(0xE0010), 2);
    EXPECT_EQ(m.chip.Peek(0x7C060010), 2u);
    m.chip.Poke(0x7C0600F0, 3);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE00F0)), 3u);
    // A movable window moved through the mapping shows its new block.
    m.chip.Poke(0x70010200, 0x8A02);
    // The low half of the value, 0x7001, is the upper half of the chip address to show. BAR offset
    // 0xE0200 then reads 0x70010200, although the window at 0xE0000 reached 0x7C060000 before.
    WRITE_REGISTER_ULONG(m.Reg(0xFE260), 0x18007001);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0200)), 0x8A02u);
    // The single access is the register write above; Peek looks into the simulated chip without
    // leaving an access record.
    EXPECT_EQ(m.chip.AccessesTo(0x7C060010).size(), 1u);
}

TEST(Mmio, ByteWordAndQuadForms)
{
    MappedChip m(0x3602);
    m.chip.Poke(0x830C0000, 0x44332211);
    m.chip.Poke(0x830C0004, 0x88776655);
    // BAR offset 0 is chip address 0x830C0000 on this chip. Bytes are little-endian, so the second
    // word forms the upper half of the quad, offset 6 holds 0x77 and the two bytes at offset 2
    // read as 0x4433.
    EXPECT_EQ(READ_REGISTER_ULONG64(reinterpret_cast<volatile ULONG64*>(m.base)), 0x8877665544332211ull);
    EXPECT_EQ(READ_REGISTER_UCHAR(m.base + 6), 0x77u);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(m.base + 2)), 0x4433u);
    // Narrow writes must leave their neighbours alone: offset 3 is the top byte of the first word,
    // and offset 4 the low half of the second.
    WRITE_REGISTER_UCHAR(m.base + 3, 0xEE);
    WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(m.base + 4), 0xBEEF);
    EXPECT_EQ(m.chip.Peek(0x830C0000), 0xEE332211u);
    EXPECT_EQ(m.chip.Peek(0x830C0004), 0x8877BEEFu);
    WRITE_REGISTER_ULONG64(reinterpret_cast<volatile ULONG64*>(m.base + 8), 0x0102030405060708ull);
    EXPECT_EQ(m.chip.Peek(0x830C0008), 0x05060708u);
    EXPECT_EQ(m.chip.Peek(0x830C000C), 0x01020304u);
}

TEST(Mmio, MappingPartOfTheBarStartsAtItsOffset)
{
    Chip chip(0x3502);
    ASSERT_TRUE(kshim::host::PciAttach(&chip, kMmioBarBase));
    auto* part = static_cast<PUCHAR>(MmMapIoSpaceEx(Physical(kMmioBarBase + 0xE0000), 0x10000, PAGE_READWRITE));
    ASSERT_NE(part, nullptr);
    // The mapping starts at BAR offset 0xE0000, so 0x10 within it is BAR offset 0xE0010.
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(part + 0x10), 1);
    EXPECT_EQ(chip.Peek(0x7C060010), 1u);
    MmUnmapIoSpace(part, 0x10000);
    kshim::host::PciDetach(&chip);
}

TEST(Mmio, GoneDeviceReadsAllOnesAndDropsWrites)
{
    MappedChip m(0x3602);
    m.chip.Poke(0x830C0120, 0x1234);
    m.chip.SetGone(true);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0x120)), 0xFFFFFFFFu);
    EXPECT_EQ(READ_REGISTER_UCHAR(m.base + 0x120), 0xFFu);
    EXPECT_EQ(READ_REGISTER_ULONG64(reinterpret_cast<volatile ULONG64*>(m.base + 0x120)), ~0ull);
    // Had this zero reached the register, the read after the device returns would give 0 instead
    // of 0x1234.
    WRITE_REGISTER_ULONG(m.Reg(0x120), 0);
    m.chip.SetGone(false);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0x120)), 0x1234u);
}

TEST(Mmio, DetachedDeviceReadsAllOnesUntilUnmapped)
{
    MappedChip m(0x3502);
    m.chip.Poke(0x7C060010, 4);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0010)), 4u);  // the thread's last mapping is this one
    // The mapping outlives the device here. The fixture still unmaps it at the end and detaches
    // the chip a second time.
    kshim::host::PciDetach(&m.chip);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0010)), 0xFFFFFFFFu);
    WRITE_REGISTER_ULONG(m.Reg(0xE0010), 1);
    EXPECT_EQ(m.chip.Peek(0x7C060010), 4u);
}

TEST(Mmio, FaultPointMakesReadsAllOnes)
{
    MappedChip m(0x3502);
    // Armed this way, the fault hits the second read only: the first and third still give the
    // register's 0.
    kshim::host::FaultArm("mmio.read", "", 2, STATUS_SUCCESS, 1);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0010)), 0u);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0010)), 0xFFFFFFFFu);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0010)), 0u);
    kshim::host::FaultClearAll();
}

TEST(Mmio, MappingNeedsADeviceForTheWholeRange)
{
    Chip chip(0x3502);
    ASSERT_TRUE(kshim::host::PciAttach(&chip, kMmioBarBase));
    EXPECT_FALSE(kshim::host::PciAttach(&chip, kMmioBarBase + 0x80000));  // overlaps
    EXPECT_EQ(MmMapIoSpaceEx(Physical(0xE0000000), 0x1000, PAGE_READWRITE), nullptr);
    // Starts inside the BAR but ends at offset 0x101000, beyond it; a partly covered range is
    // refused as a whole.
    EXPECT_EQ(MmMapIoSpaceEx(Physical(kMmioBarBase + 0xFF000), 0x2000, PAGE_READWRITE), nullptr);
    kshim::host::FaultArm("mmio.map", "", 1);
    EXPECT_EQ(MmMapIoSpaceEx(Physical(kMmioBarBase), 0x1000, PAGE_READWRITE), nullptr);
    kshim::host::FaultClearAll();
    size_t before = kshim::host::MmioMappingCount();
    PVOID va = MmMapIoSpaceEx(Physical(kMmioBarBase), 0x1000, PAGE_READWRITE);
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(kshim::host::MmioMappingCount(), before + 1);
    MmUnmapIoSpace(va, 0x1000);
    EXPECT_EQ(kshim::host::MmioMappingCount(), before);
    kshim::host::PciDetach(&chip);
}

TEST(Mmio, StrayAccessesAreStrictModeFailures)
{
    MappedChip m(0x3502);
    RecordViolations v;
    ULONG plain = 0;
    EXPECT_EQ(READ_REGISTER_ULONG(&plain), 0xFFFFFFFFu);  // not device memory
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m.base + 2)), 0xFFFFFFFFu);  // misaligned
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m.base + m.size), 0);  // past the mapping
    // The refused unmap leaves the mapping in place, so the fixture can still release it with its
    // full length.
    MmUnmapIoSpace(m.base, m.size / 2);  // not the mapped length
    // Fatal on a wrong count, because the lines below index the list.
    ASSERT_EQ(v.seen.size(), 4u);
    EXPECT_EQ(v.seen[0], "register access outside any device mapping");
    EXPECT_EQ(v.seen[1], "misaligned register access");
    EXPECT_EQ(v.seen[2], "register access outside any device mapping");
    EXPECT_EQ(v.seen[3], "MmUnmapIoSpace of a range that is not a mapping");
}

TEST(Mmio, AnAccessAfterTheUnmapIsOutsideAnyMapping)
{
    MappedChip m(0x3502);
    m.chip.Poke(0x7C060010, 4);
    EXPECT_EQ(READ_REGISTER_ULONG(m.Reg(0xE0010)), 4u);
    MmUnmapIoSpace(m.base, m.size);
    // Computed before base is cleared, since Reg works from base. Clearing base keeps the
    // destructor from unmapping again.
    volatile ULONG* stale = m.Reg(0xE0010);
    m.base = nullptr;
    RecordViolations v;
    EXPECT_EQ(READ_REGISTER_ULONG(stale), 0xFFFFFFFFu);
    WRITE_REGISTER_ULONG(stale, 1);
    EXPECT_EQ(m.chip.Peek(0x7C060010), 4u);
    ASSERT_EQ(v.seen.size(), 2u);
    EXPECT_EQ(v.seen[0], "register access outside any device mapping");
    EXPECT_EQ(v.seen[1], "register access outside any device mapping");
}

// A device whose register read holds until the test lets it go.
class HeldReadDevice : public kshim::host::PciDevice {
public:
    uint32_t ConfigRead(uint32_t, void*, uint32_t) override { return 0; }
    uint32_t ConfigWrite(uint32_t, const void*, uint32_t) override { return 0; }
    uint64_t BarSize(unsigned bar) const override { return bar == 0 ? 0x1000 : 0; }
    // Runs on the reading thread. It announces its arrival, then waits; the wait gives up the
    // mutex, which lets Release set the flag. Whether the detach had already ended is sampled
    // last, just before the value goes back.
    uint64_t MmioRead(unsigned, uint64_t, unsigned) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        finishedBeforeDetach_ = !detached.load();
        return 0x5A;
    }
    void MmioWrite(unsigned, uint64_t, unsigned, uint64_t) override {}
    void WaitInside()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate makes this return at once if the read arrived before the call.
        changed_.wait(lock, [this] { return inside_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool FinishedBeforeDetach()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return finishedBeforeDetach_;
    }
    // Set by the test's detaching thread once PciDetach has returned, not by the device. It is
    // atomic because it is accessed without the mutex.
    std::atomic<bool> detached{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
    bool finishedBeforeDetach_ = false;
};

TEST(Mmio, DetachWaitsForAnAccessInFlightOnAnotherThread)
{
    HeldReadDevice device;
    ASSERT_TRUE(kshim::host::PciAttach(&device, kMmioBarBase));
    auto* base = static_cast<volatile ULONG*>(MmMapIoSpaceEx(Physical(kMmioBarBase), 0x1000, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    ULONG value = 0;
    // The pointer counts in ULONGs, so this reads byte offset 4. The result is looked at only
    // after the join.
    std::thread reader([&] { value = READ_REGISTER_ULONG(base + 1); });
    // The read must be inside the device before the detach starts; a detach that won the race
    // would give all ones without calling MmioRead, and this wait would never end.
    device.WaitInside();
    std::atomic<bool> detaching{false};
    std::thread detacher([&] {
        detaching.store(true);
        kshim::host::PciDetach(&device);
        device.detached.store(true);
    });
    while (!detaching.load()) {
        std::this_thread::yield();
    }
    // The detach cannot end while the read is in the device's hands, however long it is given.
    for (int turn = 0; turn < 2000 && !device.detached.load(); ++turn) {
        std::this_thread::yield();
    }
    // Not fatal on purpose: returning here would destroy two joinable threads, which terminates
    // the process.
    EXPECT_FALSE(device.detached.load());
    // Has to precede the joins, as the reader waits for it and the detacher waits for the reader.
    device.Release();
    reader.join();
    detacher.join();
    EXPECT_EQ(value, 0x5Au);
    EXPECT_TRUE(device.FinishedBeforeDetach());
    EXPECT_EQ(READ_REGISTER_ULONG(base + 1), 0xFFFFFFFFu);  // detached: all ones until unmapped
    MmUnmapIoSpace(const_cast<ULONG*>(base), 0x1000);
}

TEST(MmioDeathTest, RawDereferenceOfMappedDeviceMemoryFaults)
{
    MappedChip m(0x3502);
    volatile ULONG* reg = m.Reg(0xE0010);
    // The statement runs in a child process, so the fault does not end the test run. The empty
    // pattern accepts any error output.
    EXPECT_DEATH({ (void)*reg; }, "");
}

TEST(Mmio, ProcessorVendorText)
{
    int info[4];
    // __cpuid stores EAX, EBX, ECX and EDX in that order, while the vendor text runs EBX, EDX,
    // ECX; hence the indices 1, 3, 2.
    auto vendor = [&info]() {
        std::string s;
        s.append(reinterpret_cast<const char*>(&info[1]), 4);
        s.append(reinterpret_cast<const char*>(&info[3]), 4);
        s.append(reinterpret_cast<const char*>(&info[2]), 4);
        return s;
    };
    __cpuid(info, 0);
    EXPECT_EQ(vendor(), "GenuineIntel");
    // For leaf 0, EAX is the highest supported leaf, and leaf 1 is queried below.
    EXPECT_GE(info[0], 1);
    kshim::host::SetCpuVendor("AuthenticAMD");
    __cpuid(info, 0);
    EXPECT_EQ(vendor(), "AuthenticAMD");
    __cpuid(info, 1);
    EXPECT_EQ(info[1], 0);
    // The vendor setting outlives the test, so it goes back to the value the first check expects.
    kshim::host::SetCpuVendor("GenuineIntel");
}

}  // namespace
