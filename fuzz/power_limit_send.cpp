// Fuzz target: a power-limit file of the chip's own name in the drivers folder (plain or enciphered),
// read by the file reader into the adapter's power-limit texts, then parsed for the country and sent:
// the per-rate table of every channel of the 2.4/5 GHz bands (or of 6 GHz) built into the firmware
// command's band buffers, a message per group of channels. The adapter has no firmware: each message
// is built and refused at once.
//
// Input: byte 0 chooses the device (bit 0: 3502, 3602), the 6 GHz file and table (bit 1), the
// country (bit 6: "WW", else "US") and its variant (bit 7: 'A', else 'D'); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Common/rlm_sku.h"
#define QZLFUZZ_FILE_ROOT_IN_MEMORY
#include "fuzz_support.h"
#include "kshim/host/files.h"
#include "kshim/host/recorder.h"

namespace {

constexpr USHORT kDevices[] = {0x3502, 0x3602};

std::string InDrivers(PCSTR name) { return std::string("\\SystemRoot\\System32\\drivers\\") + name; }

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
    (void)kshim::host::FilesRemove(InDrivers(info.SkuFileName1));
    (void)kshim::host::FilesRemove(InDrivers(info.SkuFileName2));
    if (!kshim::host::FilesWrite(InDrivers(sixGhz ? info.SkuFileName2 : info.SkuFileName1),
                                 std::vector<uint8_t>(data + 1, data + size))) {
        __builtin_trap();
    }
    (void)skuTableReadSingleSkuFile(a);
    (void)skuTableSendPwrLimitCmd(a, sixGhz ? 1 : 0);
    skuTableFreePowerTables(a);
    // The stand-in's record of every file open is of no use here.
    kshim::host::FileOpensClear();
    return 0;
}
