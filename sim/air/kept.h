// The records the simulation keeps of what went on (commands taken, scans run, frames handed to the
// host) hold their latest entries only, so that a long run (a thousand roams) keeps its memory level.
// A record grows to twice its bound, then its oldest entries go down to the bound: an append stays
// cheap, and at least the latest `bound` entries are always there, in order.
#pragma once

#include <cstddef>
#include <vector>

namespace sim::air {

template <typename T>
void KeepLatest(std::vector<T>* record, size_t bound)
{
    if (bound == 0) {
        record->clear();
        return;
    }
    if (record->size() >= 2 * bound) {
        record->erase(record->begin(), record->end() - static_cast<std::ptrdiff_t>(bound));
    }
}

}  // namespace sim::air
