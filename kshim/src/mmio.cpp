// Device memory: the bus of attached simulated PCI functions, MmMapIoSpaceEx over reserved address
// space that faults on any raw touch, register calls routed to the device's handlers, and the
// processor identification leaf.
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kshim/hal.h"
#include "kshim/host/pci_device.h"
#include "kshim/irql.h"

namespace {

using kshim::host::PciDevice;

struct Attachment {
    PciDevice* device;
    unsigned bar;
    uint64_t base;
    uint64_t size;
};

struct Mapping {
    size_t length;
    PciDevice* device;    // nullptr once the device was taken off the bus
    unsigned bar;
    uint64_t barOffset;   // BAR offset of the first mapped byte
};

// Attachments and mappings change rarely; register accesses are many (a ring's index read or a
// doorbell a batch), from any thread. An access counts itself in flight for the whole handler call
// so that a device cannot be detached, nor a mapping changed, under a running access: a change
// raises `g_changing`, waits until no access is in flight, changes and lowers it, all under
// `g_lock`; an access that finds a change under way steps back and waits for its end. An access
// made from inside another on the same thread (a handler's nested access) goes on regardless: the
// change waits for the outer one anyway.
//
// Each thread counts its accesses in a slot of its own, so that an access costs no locked
// instruction: the change pairs its raise of `g_changing` with a barrier on every thread of the
// process (membarrier), which is what orders an access's count before its check of `g_changing`.
// Where the system has no such barrier, each access fences instead; a thread that finds no free slot
// counts in the shared `g_inFlight`.
//
// Each thread also remembers the mapping of its last access with the generation of the table it was
// found in, so that a run of accesses to one mapping does not search the table.
std::mutex g_mmioLock;
std::atomic<bool> g_changing{false};
std::atomic<uint32_t> g_inFlight{0};
std::atomic<uint64_t> g_generation{1};  // raised by every change of g_mappings or of a mapping's device
std::vector<Attachment> g_attachments;
std::map<uintptr_t, Mapping> g_mappings;  // by first mapped address

struct alignas(64) AccessSlot {
    std::atomic<uint32_t> depth{0};  // accesses of the owning thread in flight
    std::atomic<bool> taken{false};
};
constexpr size_t kAccessSlots = 256;
AccessSlot g_slots[kAccessSlots];

// The process-wide barrier, registered once; false where the system has none.
bool ProcessBarrierAvailable()
{
    static const bool available = [] {
        const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands >= 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return available;
}
const bool g_asymmetric = ProcessBarrierAvailable();

void ProcessBarrier()
{
    if (g_asymmetric) {
        (void)syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

// The calling thread's slot, taken at its first access and given back when it ends.
class ThreadSlot {
public:
    ~ThreadSlot()
    {
        if (slot_ != nullptr) {
            slot_->taken.store(false, std::memory_order_release);
        }
    }
    AccessSlot* Get()
    {
        if (slot_ == nullptr && !none_) {
            for (AccessSlot& s : g_slots) {
                bool free = false;
                if (s.taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
                    slot_ = &s;
                    break;
                }
            }
            none_ = slot_ == nullptr;
        }
        return slot_;
    }

private:
    AccessSlot* slot_ = nullptr;
    bool none_ = false;
};
thread_local ThreadSlot t_slot;
thread_local unsigned t_sharedDepth = 0;  // this thread's accesses counted in g_inFlight

struct LastMapping {
    uint64_t generation = 0;  // 0: none
    uintptr_t start = 0;
    Mapping mapping{};
};
thread_local LastMapping t_last;

// An access in flight, for its scope.
class AccessGuard {
public:
    AccessGuard() : slot_(t_slot.Get())
    {
        if (slot_ == nullptr) {
            EnterShared();
            return;
        }
        const uint32_t depth = slot_->depth.load(std::memory_order_relaxed);
        if (depth != 0) {
            slot_->depth.store(depth + 1, std::memory_order_relaxed);
            return;
        }
        for (;;) {
            slot_->depth.store(1, std::memory_order_relaxed);
            if (g_asymmetric) {
                std::atomic_signal_fence(std::memory_order_seq_cst);
            } else {
                std::atomic_thread_fence(std::memory_order_seq_cst);
            }
            if (!g_changing.load(std::memory_order_acquire)) {
                return;
            }
            slot_->depth.store(0, std::memory_order_release);
            WaitChangeDone();
        }
    }
    ~AccessGuard()
    {
        if (slot_ == nullptr) {
            --t_sharedDepth;
            g_inFlight.fetch_sub(1, std::memory_order_release);
            return;
        }
        slot_->depth.store(slot_->depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    static void WaitChangeDone()
    {
        while (g_changing.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    static void EnterShared()
    {
        for (;;) {
            g_inFlight.fetch_add(1, std::memory_order_seq_cst);
            if (t_sharedDepth != 0 || !g_changing.load(std::memory_order_seq_cst)) {
                break;
            }
            g_inFlight.fetch_sub(1, std::memory_order_release);
            WaitChangeDone();
        }
        ++t_sharedDepth;
    }

    AccessSlot* slot_;
};

// A change of the table or of the attachments, for its scope: no access is in flight meanwhile.
class ChangeGuard {
public:
    ChangeGuard() : guard_(g_mmioLock)
    {
        g_changing.store(true, std::memory_order_seq_cst);
        ProcessBarrier();
        for (AccessSlot& s : g_slots) {
            while (s.depth.load(std::memory_order_acquire) != 0) {
                std::this_thread::yield();
            }
        }
        while (g_inFlight.load(std::memory_order_acquire) != 0) {
            std::this_thread::yield();
        }
    }
    ~ChangeGuard()
    {
        g_generation.fetch_add(1, std::memory_order_relaxed);
        g_changing.store(false, std::memory_order_release);
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

std::mutex g_cpuLock;
char g_cpuVendor[12] = {'G', 'e', 'n', 'u', 'i', 'n', 'e', 'I', 'n', 't', 'e', 'l'};

uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : ((1ull << (width * 8)) - 1); }

// Finds the mapping that holds [address, address + width). Caller has an access in flight (the
// table does not change under it).
const Mapping* FindMapping(uintptr_t address, unsigned width, uintptr_t* start)
{
    LastMapping& last = t_last;
    const uint64_t generation = g_generation.load(std::memory_order_acquire);
    if (last.generation == generation && address >= last.start &&
        address + width <= last.start + last.mapping.length) {
        *start = last.start;
        return &last.mapping;
    }
    auto it = g_mappings.upper_bound(address);
    if (it == g_mappings.begin()) {
        return nullptr;
    }
    --it;
    if (address + width > it->first + it->second.length) {
        return nullptr;
    }
    *start = it->first;
    last.generation = generation;
    last.start = it->first;
    last.mapping = it->second;
    return &it->second;
}

bool CheckAccess(const void* address, unsigned width, const char* call)
{
    if ((reinterpret_cast<uintptr_t>(address) & (width - 1)) != 0) {
        char detail[96];
        std::snprintf(detail, sizeof(detail), "%s at %p", call, address);
        KshimViolation("misaligned register access", detail);
        return false;
    }
    return true;
}

void MmioReportOutside(const void* address, const char* call)
{
    char detail[96];
    std::snprintf(detail, sizeof(detail), "%s at %p", call, address);
    KshimViolation("register access outside any device mapping", detail);
}

uint64_t RegisterRead(const volatile void* address, unsigned width, const char* call)
{
    const void* plain = const_cast<const void*>(address);
    if (!CheckAccess(plain, width, call)) {
        return AllOnes(width);
    }
    AccessGuard guard;
    uintptr_t start = 0;
    const Mapping* m = FindMapping(reinterpret_cast<uintptr_t>(plain), width, &start);
    if (m == nullptr) {
        MmioReportOutside(plain, call);
        return AllOnes(width);
    }
    NTSTATUS ignored;
    if (m->device == nullptr || m->device->Gone() || kshim::FaultCheck("mmio.read", nullptr, &ignored)) {
        return AllOnes(width);
    }
    uint64_t offset = m->barOffset + (reinterpret_cast<uintptr_t>(plain) - start);
    return m->device->MmioRead(m->bar, offset, width) & AllOnes(width);
}

void RegisterWrite(volatile void* address, unsigned width, uint64_t value, const char* call)
{
    void* plain = const_cast<void*>(address);
    if (CheckAccess(plain, width, call)) {
        AccessGuard guard;
        uintptr_t start = 0;
        const Mapping* m = FindMapping(reinterpret_cast<uintptr_t>(plain), width, &start);
        if (m == nullptr) {
            MmioReportOutside(plain, call);
        } else if (m->device != nullptr && !m->device->Gone()) {
            uint64_t offset = m->barOffset + (reinterpret_cast<uintptr_t>(plain) - start);
            m->device->MmioWrite(m->bar, offset, width, value & AllOnes(width));
        }
    }
    // A write is complete, for every observer, before the next access.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace

// ---- mapping ------------------------------------------------------------------------------------------
PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, ULONG protect)
{
    (void)protect;
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KshimViolation("MmMapIoSpaceEx above DISPATCH_LEVEL", nullptr);
    }
    NTSTATUS ignored;
    if (numberOfBytes == 0 || kshim::FaultCheck("mmio.map", nullptr, &ignored)) {
        return nullptr;
    }
    uint64_t physical = static_cast<uint64_t>(physicalAddress.QuadPart);
    ChangeGuard guard;
    for (const Attachment& a : g_attachments) {
        if (physical >= a.base && physical - a.base <= a.size && numberOfBytes <= a.size - (physical - a.base)) {
            void* va = mmap(nullptr, numberOfBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (va == MAP_FAILED) {
                return nullptr;
            }
            g_mappings[reinterpret_cast<uintptr_t>(va)] = Mapping{numberOfBytes, a.device, a.bar, physical - a.base};
            return va;
        }
    }
    return nullptr;
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes)
{
    {
        ChangeGuard guard;
        auto it = g_mappings.find(reinterpret_cast<uintptr_t>(baseAddress));
        if (it != g_mappings.end() && it->second.length == numberOfBytes) {
            munmap(baseAddress, numberOfBytes);
            g_mappings.erase(it);
            return;
        }
    }
    KshimViolation("MmUnmapIoSpace of a range that is not a mapping", nullptr);
}

// ---- register calls -------------------------------------------------------------------------------------
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* registerAddress)
{
    return static_cast<UCHAR>(RegisterRead(registerAddress, 1, __func__));
}
USHORT READ_REGISTER_USHORT(volatile USHORT* registerAddress)
{
    return static_cast<USHORT>(RegisterRead(registerAddress, 2, __func__));
}
ULONG READ_REGISTER_ULONG(volatile ULONG* registerAddress)
{
    return static_cast<ULONG>(RegisterRead(registerAddress, 4, __func__));
}
ULONG64 READ_REGISTER_ULONG64(volatile ULONG64* registerAddress)
{
    return RegisterRead(registerAddress, 8, __func__);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* registerAddress, UCHAR value)
{
    RegisterWrite(registerAddress, 1, value, __func__);
}
void WRITE_REGISTER_USHORT(volatile USHORT* registerAddress, USHORT value)
{
    RegisterWrite(registerAddress, 2, value, __func__);
}
void WRITE_REGISTER_ULONG(volatile ULONG* registerAddress, ULONG value)
{
    RegisterWrite(registerAddress, 4, value, __func__);
}
void WRITE_REGISTER_ULONG64(volatile ULONG64* registerAddress, ULONG64 value)
{
    RegisterWrite(registerAddress, 8, value, __func__);
}

// ---- processor identification -----------------------------------------------------------------------------
void __cpuid(int cpuInfo[4], int functionId)
{
    cpuInfo[0] = cpuInfo[1] = cpuInfo[2] = cpuInfo[3] = 0;
    if (functionId != 0) {
        return;
    }
    char vendor[12];
    {
        std::lock_guard<std::mutex> guard(g_cpuLock);
        std::memcpy(vendor, g_cpuVendor, sizeof(vendor));
    }
    cpuInfo[0] = 1;  // highest leaf: identification and features
    std::memcpy(&cpuInfo[1], vendor, 4);      // EBX
    std::memcpy(&cpuInfo[3], vendor + 4, 4);  // EDX
    std::memcpy(&cpuInfo[2], vendor + 8, 4);  // ECX
}

// ---- the harness's side ------------------------------------------------------------------------------------
namespace kshim::host {

bool PciAttach(PciDevice* device, uint64_t physicalBase, unsigned bar)
{
    uint64_t size = device->BarSize(bar);
    if (size == 0) {
        return false;
    }
    ChangeGuard guard;
    for (const Attachment& a : g_attachments) {
        if (physicalBase < a.base + a.size && a.base < physicalBase + size) {
            return false;
        }
    }
    g_attachments.push_back(Attachment{device, bar, physicalBase, size});
    return true;
}

void PciDetach(PciDevice* device)
{
    ChangeGuard guard;
    for (auto it = g_attachments.begin(); it != g_attachments.end();) {
        it = it->device == device ? g_attachments.erase(it) : it + 1;
    }
    for (auto& [va, m] : g_mappings) {
        if (m.device == device) {
            m.device = nullptr;
        }
    }
}

size_t MmioMappingCount()
{
    std::lock_guard<std::mutex> guard(g_mmioLock);
    return g_mappings.size();
}

void MmioWaitAccessesDone()
{
    // An access counts itself in flight for its whole handler call.
    ChangeGuard guard;
}

void SetCpuVendor(const std::string& vendor)
{
    std::lock_guard<std::mutex> guard(g_cpuLock);
    std::memset(g_cpuVendor, 0, sizeof(g_cpuVendor));
    std::memcpy(g_cpuVendor, vendor.data(), vendor.size() < sizeof(g_cpuVendor) ? vendor.size() : sizeof(g_cpuVendor));
}

}  // namespace kshim::host
