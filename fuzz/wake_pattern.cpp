// Fuzz target: a bitmap wake pattern and its mask as the OS hands them over, placed by the hardware
// filter offset (the destination-address group or the first masked group) against the slots in use.
// Input: byte 0 = bits 0-4 the mask length, bits 5-7 slots 0-7 in use with the same group; the mask,
// then the pattern.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Common/wowlan.h"
#define QZLFUZZ_OWN_INITIALIZE
#include "fuzz_support.h"

namespace {

MP_ADAPTER* Adapter()
{
    static MP_ADAPTER* adapter = [] {
        auto* a = new MP_ADAPTER();
        a->DeviceId = 0x3502;
        HalRegisterChip(a);
        return a;
    }();
    return adapter;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qzlfuzz::Quiet();
    (void)Adapter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    MP_ADAPTER* a = Adapter();
    const ULONG maskLength = data[0] & 0x1F;
    std::memset(a->Wake.WowPatterns, 0, sizeof(a->Wake.WowPatterns));
    for (ULONG i = 0; i < ((data[0] >> 5) & 7u); ++i) {
        a->Wake.WowPatterns[i].InUse = 1;
    }
    const size_t rest = size - 1;
    const ULONG mask = static_cast<ULONG>(maskLength < rest ? maskLength : rest);
    const uint8_t* maskBytes = data + 1;
    const uint8_t* pattern = data + 1 + mask;
    const ULONG patternLength = static_cast<ULONG>(rest - mask);
    ULONG offset = 0;
    (void)WoWLANHwFilterOffset(a, 9, mask != 0 ? maskBytes : nullptr, mask, patternLength != 0 ? pattern : nullptr,
                               patternLength, &offset);
    return 0;
}
