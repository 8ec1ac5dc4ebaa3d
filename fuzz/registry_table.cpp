// Fuzz target: the device configuration as the installation (or a user) may have left it, read by the
// configuration table reader at bring-up: every row of the table by its name, each value of any type
// and length, integers held to their ranges and sizes, strings to their slots; then what the driver
// derives from the block (the radio state, the firmware names, the driver's default settings).
//
// Input: a list of values, each {row (byte, modulo the table's rows), type (byte), length (byte),
// that many bytes of data}; the device configuration holds these values and nothing else. The
// adapter (3502 or 3602, by bit 0 of the input's first byte) is put back as built after every input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kshim/host/registry.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/registry_table.h"
#include "platform/wificx/wificxmain.h"

namespace {

constexpr USHORT kDevices[] = {0x3502, 0x3602};

struct Device {
    MP_ADAPTER* adapter = nullptr;
    qzlfuzz::AdapterSnapshot snapshot;
};

Device& DeviceFor(unsigned index)
{
    static Device devices[2];
    Device& d = devices[index];
    if (d.adapter == nullptr) {
        d.adapter = qzlfuzz::NewChipAdapterWithStation(kDevices[index]);
        d.snapshot.Take(d.adapter);
    }
    return d;
}

std::string NameOf(const REGISTRY_PARAMETER_ENTRY& row)
{
    std::string name;
    for (USHORT i = 0; i < row.Name.Length / sizeof(WCHAR); ++i) {
        name.push_back(static_cast<char>(row.Name.Buffer[i]));
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    Device& d = DeviceFor(data[0] & 1);
    kshim::host::RegistryDeleteKey("@device");
    kshim::host::RegistryCreateKey("@device");
    // A row given more than once holds its last value, where its first put it: each row is written
    // once (the stand-in's registry is most of an input's time, and most inputs repeat rows).
    struct Value {
        size_t at = 0;  // where its last value begins; 0: not given
        size_t length = 0;
    };
    Value last[256];
    uint8_t order[256];
    size_t rows = 0;
    for (size_t at = 1; at + 3 <= size;) {
        const size_t length = data[at + 2] <= size - at - 3 ? data[at + 2] : size - at - 3;
        Value& v = last[data[at]];
        if (v.at == 0) {
            order[rows++] = data[at];
        }
        v = {at, length};
        at += 3 + length;
    }
    for (size_t i = 0; i < rows; ++i) {
        const Value& v = last[order[i]];
        const REGISTRY_PARAMETER_ENTRY& row = g_RegistryParameterTable[data[v.at] % REGISTRY_PARAMETER_COUNT];
        kshim::host::RegistrySetValue("@device", NameOf(row), data[v.at + 1],
                                      std::vector<uint8_t>(data + v.at + 3, data + v.at + 3 + v.length));
    }
    MP_ADAPTER* adapter = d.snapshot.Restore();
    if (NT_SUCCESS(QZCxInitNICReadRegParameters(adapter))) {
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter);
    }
    // The values go with the input: what an input allocated is freed before the next, so the fuzzer
    // does not take the configuration left standing for a leak and run the input again to look for one.
    kshim::host::RegistryDeleteKey("@device");
    return 0;
}
