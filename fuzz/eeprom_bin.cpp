// Fuzz target: the EEPROM image file ("buffer-bin") the post-download initialisation reads beside
// the driver and sends to the firmware: the file of the chip's descriptor (second and third
// generation, cut into pieces of 1024 bytes, each with its head of source, piece byte and length) or
// the older chip's fixed file (one piece of at most 1536 bytes), with "BinMode" 1 (the file is read)
// or 0 (the one piece of "no file"). The file is exactly as long as the input's bytes: a read past its
// end is an address error. The adapter has no firmware: each piece's command is built and refused at
// once.
//
// Input: byte 0 chooses the device (bits 0-2 modulo 6: 3404, 3501, 3502, 3503, 3601, 3602), whether
// "BinMode" is 1 (bit 3; else 0) and whether the file is there at all (bit 4 clear); the rest is the
// file (possibly empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hal/common/hal_postdl.h"
#define QZLFUZZ_FILE_ROOT_IN_MEMORY
#include "fuzz_support.h"
#include "kshim/host/files.h"
#include "kshim/host/recorder.h"

namespace {

constexpr USHORT kDevices[] = {0x3404, 0x3501, 0x3502, 0x3503, 0x3601, 0x3602};
const std::string kFolder = "\\SystemRoot\\System32\\drivers\\";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x2000) {
        return 0;
    }
    const unsigned index = (data[0] & 7) % (sizeof(kDevices) / sizeof(kDevices[0]));
    MP_ADAPTER* adapter = qzlfuzz::StationAdapterOf(kDevices, index);
    const bool older = kDevices[index] == 0x3404;
    const std::string name = kFolder + (older ? BUFFER_BIN_QZ3404_FILE : adapter->HalInfo.EepromFileName);
    const bool present = (data[0] & 0x10) == 0;
    if (present) {
        if (!kshim::host::FilesWrite(name, std::vector<uint8_t>(data + 1, data + size))) {
            __builtin_trap();
        }
    }
    adapter->RegistryBlock.BinMode = (data[0] & 8) != 0 ? 1 : 0;
    (void)(older ? HalDownloadBufferBinQz3404(adapter) : HalDownloadBufferBinPieces(adapter));
    if (present) {
        (void)kshim::host::FilesRemove(name);
    }
    // The stand-in's record of every file open is of no use here.
    kshim::host::FileOpensClear();
    return 0;
}
