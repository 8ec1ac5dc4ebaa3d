// Fuzz target: the platform's ACPI SAR and regulatory methods as the bus returns them, evaluated at
// bring-up into the adapter's tables, and the power-limit lookups that read those tables afterwards.
// Input: byte 0 = bits 0-3: method m is answered raw when bit (m mod 4) is set, else in the bus's
// well-formed package form; bit 4 a third-generation chip; then, per method in the order QZCC QZPL QZAG QZSP QZAS QZCL
// QZFG QZDS QZSS QZGS, a u16 length and that many bytes: the method's whole output buffer (signature,
// length, count, elements) when raw, else u32 elements (4 bytes each) of a package. A method whose
// part is missing is not there (the bus answers that it has no such method).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define QZLFUZZ_OWN_INITIALIZE
#include "fuzz_support.h"
#include "hal/common/sar.h"
#include "kshim/host/bus.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"

namespace {

const char* const kMethods[] = {"QZCC", "QZPL", "QZAG", "QZSP", "QZAS", "QZCL", "QZFG", "QZDS", "QZSS", "QZGS"};

struct Chip {
    MP_ADAPTER* adapter = nullptr;
    qzlfuzz::AdapterSnapshot snapshot;
};

Chip& ChipOf(bool third)
{
    static DEVICE_OBJECT lower = {};
    auto make = [](USHORT id) {
        Chip c;
        c.adapter = qzlfuzz::NewChipAdapter(id);
        c.adapter->HifContext = new PCI_HIF_CONTEXT();
        c.adapter->HifContext->NextLowerDevice = &lower;
        c.adapter->CurrentPowerState = 1;
        c.adapter->WorkingCfg.CountryCode = 'U' | ('S' << 8);
        c.snapshot.Take(c.adapter);
        return c;
    };
    static Chip second = make(0x3502);
    static Chip thirdGen = make(0x3602);
    return third ? thirdGen : second;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qzlfuzz::Quiet();
    (void)ChipOf(false);
    (void)ChipOf(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1u << 16) {
        return 0;
    }
    const uint8_t control = data[0];
    Chip& chip = ChipOf((control & 0x10) != 0);
    MP_ADAPTER* a = chip.snapshot.Restore();
    kshim::host::AcpiMethodsReset();
    size_t at = 1;
    for (size_t m = 0; m < sizeof(kMethods) / sizeof(kMethods[0]); ++m) {
        if (at + 2 > size) {
            break;
        }
        const size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        const size_t take = length < size - at ? length : size - at;
        const std::vector<uint8_t> part(data + at, data + at + take);
        at += take;
        const bool raw = ((control >> (m % 4)) & 1) != 0;
        if (raw) {
            kshim::host::AcpiMethodSetRaw(kMethods[m], part);
        } else {
            std::vector<uint32_t> elements(part.size() / 4);
            if (!elements.empty()) {
                std::memcpy(elements.data(), part.data(), elements.size() * 4);
            }
            kshim::host::AcpiMethodSet(kMethods[m], elements);
        }
    }
    (void)SarGetSarPwrTbl(a);
    // The lookups over what the platform gave.
    UCHAR limit = 0;
    const UCHAR channels[] = {1, 6, 14, 36, 100, 149, 165, 177};
    for (UCHAR channel : channels) {
        for (UCHAR chain = 0; chain < 2; ++chain) {
            (void)SarGetSarTablePowerLimit(a, channel, chain, &limit);
        }
        (void)SarGetTxPwrLimitPerCh(a, channel, &limit);
        for (UCHAR group = 0; group < 4; ++group) {
            (void)SarGetTxPwrLimitPerGroup(a, channel, group, FALSE, &limit);
        }
    }
    for (UCHAR channel = 1; channel <= 233; channel = static_cast<UCHAR>(channel + 16)) {
        for (UCHAR chain = 0; chain < 2; ++chain) {
            (void)SarGetSarTablePowerLimit_6G(a, channel, chain, &limit);
        }
        (void)SarGetTxPwrLimitPerGroup(a, channel, 0, TRUE, &limit);
    }
    (void)StandardPowerSupportOrNot(a, static_cast<USHORT>(('U' << 8) | 'S'));
    (void)TASarSupportOrNot(a);
    kshim::host::AcpiMethodsReset();
    return 0;
}
