// The C allocator's share of a long run. The simulation runs many threads (a timeline each, the
// chip's, the OS's), and glibc gives busy threads arenas of their own: memory freed in one arena
// serves only that arena and stays resident. A long run (a thousand roams) then grows in resident
// memory although what it holds stays level. The testbed keeps the arenas few, and hands freed pages
// back after each step of a long run.
//
//     LimitHeapArenas();  // main, before any thread starts
//     SettleHeap();       // after each roam
#pragma once

namespace qzlsim {

void LimitHeapArenas();
void SettleHeap();

}  // namespace qzlsim
