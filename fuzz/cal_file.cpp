// Fuzz target: the runtime calibration file as the driver finds it at the next start (written by an
// earlier start, or by anyone with access to the drivers folder): read item by item into the record
// ring (chip id, flag, time stamp, address, band records with their entry tables and data, the end
// mark), checked against the chip, its age and its keys; then every record the ring holds pushed back
// as the post-download initialisation does (the entry table, then each entry's data in pieces,
// bounded by the data the record holds). The adapter has no firmware: each piece's command is built
// and refused at once.
//
// Input: byte 0 chooses the device (bit 0: 3601, 3602) and whether the file starts with a time stamp
// item of the present time (bit 1), so that a file that is otherwise whole is not stale; the rest is
// the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/fwsettings.h"
#define QZLFUZZ_FILE_ROOT_IN_MEMORY
#include "fuzz_support.h"
#include "kshim/host/files.h"
#include "kshim/host/recorder.h"

namespace {

constexpr USHORT kDevices[] = {0x3601, 0x3602};
const char kFile[] = "\\SystemRoot\\System32\\drivers\\" FACT_CAL_FILE_NAME;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x20000) {
        return 0;
    }
    MP_ADAPTER* adapter = qzlfuzz::StationAdapterOf(kDevices, data[0] & 1);
    std::vector<uint8_t> file;
    if ((data[0] & 2) != 0) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        file.push_back(0x0A);
        for (int i = 0; i < 8; ++i) {
            file.push_back(static_cast<uint8_t>(static_cast<uint64_t>(now.QuadPart) >> (8 * i)));
        }
    }
    file.insert(file.end(), data + 1, data + size);
    if (!kshim::host::FilesWrite(kFile, file)) {
        __builtin_trap();
    }
    std::memset(&g_FactCalStore, 0, sizeof(g_FactCalStore));
    readFactlCalFile(adapter);
    for (const FACT_CAL_RECORD& r : g_FactCalRing.Records) {
        if (r.Valid == 1) {
            (void)QzCmdFactCalSet(adapter, r.Band, r.Key);
        }
    }
    // The stand-in's record of every file open is of no use here.
    kshim::host::FileOpensClear();
    return 0;
}
