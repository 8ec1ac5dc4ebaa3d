// The C allocator's share of a long run.
#include "heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qzlsim {

// A sanitised build brings its own allocator: these are left to it.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void LimitHeapArenas()
{
    // Two arenas: the threads still rarely wait on each other's allocations, and what one frees
    // serves the others.
    (void)mallopt(M_ARENA_MAX, 2);
}

void SettleHeap() { (void)malloc_trim(0); }
#else
void LimitHeapArenas() {}
void SettleHeap() {}
#endif

}  // namespace qzlsim
