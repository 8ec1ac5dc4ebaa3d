// What the WDI TLV fuzz targets share: a record that parses is generated again and must parse again
// to the same shape.
#pragma once

#include "kshim/wditlv.h"

namespace qzlfuzz {

// Parses, generates from the record, parses that again and checks `same` on both records.
template <typename Record, typename Parse, typename Generate, typename Cleanup, typename Same>
void RoundTrip(ULONG n, const UCHAR* p, Parse parse, Generate generate, Cleanup cleanup, Same same)
{
    Record first{};
    if (parse(n, p, nullptr, &first) != STATUS_SUCCESS) {
        return;
    }
    ULONG generatedLength = 0;
    PUCHAR generated = nullptr;
    if (generate(&first, 0, nullptr, &generatedLength, &generated) == STATUS_SUCCESS) {
        Record again{};
        if (parse(generatedLength, generated, nullptr, &again) != STATUS_SUCCESS || !same(first, again)) {
            __builtin_trap();
        }
        cleanup(&again);
        WdiTlvFreeGenerated(generated);
    }
    cleanup(&first);
}

}  // namespace qzlfuzz
