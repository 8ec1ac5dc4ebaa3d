// What the fuzz targets share: tracing off (the trace buffer would otherwise grow with every input,
// and libFuzzer would scan the whole heap for leaks after each one), adapters built once per process
// and put back as built before every input, a plain framework device that takes indications, and
// the adapter of a chip with its ports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "kshim/host/control.h"
#include "kshim/host/files.h"
#include "kshim/host/os.h"
#include "kshim/host/wifi.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"

namespace qzlfuzz {

inline void Quiet()
{
    kshim::host::TraceSetEcho(0);
    kshim::host::TraceSetLevel(0);
}

namespace detail {
constexpr size_t kWordsPerPage = 4096 / sizeof(uint64_t);

// Copies back every 4 KB of `to` that differs from `from` (both `bytes` long, a multiple of 8); a page
// marked in `zero` is all zero in `from` and is compared with zero, which reads one copy instead of two.
// An input changes a few pages of the 3.4 MB adapter, most of whose pages are zero as built: comparing
// reads little more than the adapter once and writes only what changed, where a whole copy wrote every
// byte and had the sanitizer check both ranges first (the adapter and its copy are whole allocations of
// their own, so nothing is lost by not checking).
__attribute__((no_sanitize("address", "undefined", "coverage"))) inline void CopyChangedPages(void* to, const void* from,
                                                                                              size_t bytes,
                                                                                              const bool* zero)
{
    auto* out = static_cast<uint64_t*>(to);
    const auto* in = static_cast<const uint64_t*>(from);
    const size_t words = bytes / sizeof(uint64_t);
    for (size_t page = 0; page < words; page += kWordsPerPage) {
        const size_t end = words - page < kWordsPerPage ? words : page + kWordsPerPage;
        uint64_t difference = 0;
        if (zero[page / kWordsPerPage]) {
            for (size_t i = page; i < end; ++i) {
                difference |= out[i];
            }
        } else {
            for (size_t i = page; i < end; ++i) {
                difference |= out[i] ^ in[i];
            }
        }
        if (difference != 0) {
            for (size_t i = page; i < end; ++i) {
                out[i] = in[i];
            }
        }
    }
}

// Which pages of `bytes` at `from` are all zero.
__attribute__((no_sanitize("coverage"))) inline bool* ZeroPages(const void* from, size_t bytes)
{
    const auto* in = static_cast<const uint64_t*>(from);
    const size_t words = bytes / sizeof(uint64_t);
    bool* zero = new bool[(words + kWordsPerPage - 1) / kWordsPerPage];
    for (size_t page = 0; page < words; page += kWordsPerPage) {
        const size_t end = words - page < kWordsPerPage ? words : page + kWordsPerPage;
        uint64_t any = 0;
        for (size_t i = page; i < end; ++i) {
            any |= in[i];
        }
        zero[page / kWordsPerPage] = any == 0;
    }
    return zero;
}
}  // namespace detail

// An adapter built once by the caller and a copy of it as built. Restore puts every byte of the
// live adapter back (its events, locks and lists point into the adapter itself, so the copy stays
// valid); anything an input allocated and left hanging off the adapter is then lost and reported as
// a leak, as a freed adapter would report it.
struct AdapterSnapshot {
    MP_ADAPTER* live = nullptr;
    MP_ADAPTER* built = nullptr;
    bool* zeroPages = nullptr;

    void Take(MP_ADAPTER* adapter)
    {
        live = adapter;
        built = static_cast<MP_ADAPTER*>(::operator new(sizeof(MP_ADAPTER)));
        std::memcpy(static_cast<void*>(built), static_cast<const void*>(live), sizeof(MP_ADAPTER));
        zeroPages = detail::ZeroPages(built, sizeof(MP_ADAPTER));
    }
    MP_ADAPTER* Restore()
    {
        static_assert(sizeof(MP_ADAPTER) % sizeof(uint64_t) == 0, "the adapter is compared in words");
        detail::CopyChangedPages(live, built, sizeof(MP_ADAPTER), zeroPages);
        return live;
    }
};

namespace detail {
inline NTSTATUS PlainDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDFDEVICE device = nullptr;
    return WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
}

inline NTSTATUS PlainDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, PlainDeviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}
}  // namespace detail

// A framework device with no driver behind it but the device add: the parent of memory objects and
// the device the OS's indications are recorded for. Built on the first call; lives for the process.
inline WDFDEVICE PlainDevice()
{
    static kshim::host::Os* os = new kshim::host::Os();
    static WDFDEVICE device = [] {
        if (os->Load(detail::PlainDriverEntry, u"qzlfuzz") != STATUS_SUCCESS) {
            __builtin_trap();
        }
        kshim::host::OsDevice* added = os->AddDevice();
        if (added == nullptr || added->Handle() == nullptr) {
            __builtin_trap();
        }
        return added->Handle();
    }();
    return device;
}

// The adapter of a chip (its PCI device id) on the plain framework device, with the chip's
// descriptor registered and nothing started; built for the life of the process. There is no firmware:
// every firmware command is refused at once, as after a command that timed out (nothing waits for a
// command thread that is not there).
inline MP_ADAPTER* NewChipAdapter(USHORT deviceId)
{
    auto* adapter = new MP_ADAPTER();
    adapter->Device = PlainDevice();
    adapter->DeviceId = deviceId;
    HalRegisterChip(adapter);
    adapter->Signature = MP_ADAPTER_SIGNATURE;
    adapter->FwCmd.CmdTimeout = 1;
    return adapter;
}

// An active port of the adapter at `number` (the adapter's port count follows), with its own address
// and the access point it is bound to.
inline MP_PORT* AddPort(MP_ADAPTER* adapter, ULONG number, ULONG type, const UCHAR own[6], const UCHAR bssid[6])
{
    auto* port = new MP_PORT();
    port->Adapter = adapter;
    port->PortNumber = number;
    port->PortType = type;
    port->Active = 1;
    std::memcpy(port->MacAddress, own, 6);
    std::memcpy(port->Bssid, bssid, 6);
    adapter->PortList[number] = port;
    if (adapter->PortCount <= number) {
        adapter->PortCount = number + 1;
    }
    return port;
}

// The adapter of a chip with its station port 0 (an address of its own, no access point), built for
// the life of the process.
inline MP_ADAPTER* NewChipAdapterWithStation(USHORT deviceId)
{
    static const UCHAR kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    static const UCHAR kNone[6] = {};
    MP_ADAPTER* adapter = NewChipAdapter(deviceId);
    (void)AddPort(adapter, 0, EXTSTA, kOwn, kNone);
    return adapter;
}

// The adapter with its station port of device `index` of `devices`, built on its first use.
template <size_t N>
inline MP_ADAPTER* StationAdapterOf(const USHORT (&devices)[N], unsigned index)
{
    static MP_ADAPTER* adapters[N] = {};
    if (adapters[index % N] == nullptr) {
        adapters[index % N] = NewChipAdapterWithStation(devices[index % N]);
    }
    return adapters[index % N];
}

// A fresh folder in memory as the stand-in's file root: the targets that read a file write it there
// for every input.
inline void FileRootInMemory()
{
    static char pattern[] = "/dev/shm/qzl-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        __builtin_trap();
    }
    kshim::host::FilesSetRoot(pattern);
    // The folder goes when the process ends.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    });
}

// The indications the OS received for the last input are of no further use.
inline void ForgetIndications()
{
    kshim::host::WifiClearIndications();
}

}  // namespace qzlfuzz

// A target of a running device (fuzz/live_device.h) defines QZLFUZZ_BEFORE_FIRST_INPUT and, at file scope
// (the compile check wraps each harness in a namespace of its own), its QzlFuzzBeforeFirstInput, which
// brings its devices up (and does what else every input expects done once: a hotspot started, a listen
// state taken). It runs in LLVMFuzzerInitialize, before the first input and outside libFuzzer's count of
// what an input reached: made by the first input, the thousands of edges only a bring-up crosses would be
// features of that input, rare for the rest of the run, and libFuzzer's entropic schedule looks every
// feature an input reaches up in its list of rare features, one by one, for every input. The device before
// every input and what each input reaches are the same either way.
#ifdef QZLFUZZ_BEFORE_FIRST_INPUT
void QzlFuzzBeforeFirstInput();
#endif

// Every target starts with tracing off, and with a file root in memory when it defines
// QZLFUZZ_FILE_ROOT_IN_MEMORY; one that needs more at its start defines QZLFUZZ_OWN_INITIALIZE before
// including this file and has its own LLVMFuzzerInitialize. A target whose inputs differ in cost by
// tens of times (a running device's: a peer's return, a firmware recovery) defines
// QZLFUZZ_TIME_SCALED_SCHEDULE: libFuzzer then scales an input's share of the mutations by its
// execution time (-entropic_scale_per_exec_time=1) unless the command line says otherwise. The slow
// inputs still run, less often.
#ifndef QZLFUZZ_OWN_INITIALIZE
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qzlfuzz::Quiet();
#ifdef QZLFUZZ_FILE_ROOT_IN_MEMORY
    qzlfuzz::FileRootInMemory();
#endif
#ifdef QZLFUZZ_BEFORE_FIRST_INPUT
    ::QzlFuzzBeforeFirstInput();
#endif
#ifdef QZLFUZZ_TIME_SCALED_SCHEDULE
    static std::vector<char*> args;
    static char scaled[] = "-entropic_scale_per_exec_time=1";
    args.assign(*argv, *argv + *argc);
    for (const char* a : args) {
        if (std::strncmp(a, scaled, sizeof(scaled) - 3) == 0) {
            return 0;
        }
    }
    args.push_back(scaled);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
#else
    (void)argc;
    (void)argv;
#endif
    return 0;
}
#endif
