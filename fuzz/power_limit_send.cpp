// Fuzz target: a power-limit file of the chip's own name in the drivers folder (plain or enciphered),
// read by the file reader into the adapter's power-limit texts, then parsed for the country and sent:
// the per-rate table of every channel of the 2.4/5 GHz bands (or of 6 GHz) built into the firmware
// command's band buffers, a message per group of channels. The adapter has no firmware: each message
// is built and refused at once.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), the 6 GHz file and table (bit 1), the
// country (bit 6: "WW", else "US") and its variant (bit 7: 'A', else 'D'); the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/rlm_sku.h"
#define QZLFUZZ_FILE_ROOT_IN_MEMORY
#include "fuzz_support.h"
#include "kshim/host/files.h"
#include "kshim/host/recorder.h"

namespace {

constexpr USHORT kDevices[] = {0x3502, 0x3602};

std::string InDrivers(PCSTR name) { return std::string("\\SystemRoot\\System32\\drivers\\") + name; }

// A device's two power-limit files (the 2.4/5 GHz one and the 6 GHz one) at their places in the
// stand-in's file root, found once (the stand-in's lookup of a name, case-insensitive, lists the
// folder: most of an input's time otherwise), and which of them an earlier input left there.
struct SkuFiles {
    std::string path[2];
    bool present[2] = {false, false};
};

SkuFiles& FilesOf(unsigned device, const CHIP_HAL_INFO& info)
{
    static SkuFiles files[2];
    SkuFiles& f = files[device];
    if (f.path[0].empty()) {
        const PCSTR names[2] = {info.SkuFileName1, info.SkuFileName2};
        for (int i = 0; i < 2; ++i) {
            // Written once so that the folders exist and the name resolves; taken away again below.
            if (!kshim::host::FilesWrite(InDrivers(names[i]), {})) {
                __builtin_trap();
            }
            f.path[i] = kshim::host::FilesHostPath(InDrivers(names[i]));
            if (f.path[i].empty() || ::unlink(f.path[i].c_str()) != 0) {
                __builtin_trap();
            }
        }
    }
    return f;
}

// Only the file of the input is there, with the input's bytes.
void PutOnly(SkuFiles& f, int which, const uint8_t* data, size_t size)
{
    const int other = 1 - which;
    if (f.present[other]) {
        if (::unlink(f.path[other].c_str()) != 0) {
            __builtin_trap();
        }
        f.present[other] = false;
    }
    const int fd = ::open(f.path[which].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        __builtin_trap();
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            __builtin_trap();
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        __builtin_trap();
    }
    f.present[which] = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > SKU_FILE_MAX_SIZE) {
        return 0;
    }
    MP_ADAPTER* a = qzlfuzz::StationAdapterOf(kDevices, data[0] & 1);
    const bool sixGhz = (data[0] & 2) != 0;
    a->WorkingCfg.CountryCode = (data[0] & 0x40) != 0 ? static_cast<USHORT>('W' | ('W' << 8)) : static_cast<USHORT>('U' | ('S' << 8));
    a->Country.CssCode = (data[0] & 0x80) != 0 ? 'A' : 'D';
    const CHIP_HAL_INFO& info = a->HalInfo;
    if (info.SkuFileName1 == nullptr || info.SkuFileName2 == nullptr) {
        __builtin_trap();
    }
    PutOnly(FilesOf(data[0] & 1, info), sixGhz ? 1 : 0, data + 1, size - 1);
    (void)skuTableReadSingleSkuFile(a);
    (void)skuTableSendPwrLimitCmd(a, sixGhz ? 1 : 0);
    skuTableFreePowerTables(a);
    // The stand-in's record of every file open is of no use here.
    kshim::host::FileOpensClear();
    return 0;
}
