#include "platform/heapwarmth.h"

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace HeapWarmth {
void keep(std::size_t bytes) {
#ifdef __GLIBC__
    static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
        return true;
    }();
    (void)tuned;
    if (bytes == 0 || bytes >= std::size_t(4 << 20))
        return;
    // One block from the heap's top, each page written once; freed, it stays
    // at the top for what comes next.
    if (void* block = std::malloc(bytes)) {
        // A byte written in each page, through a volatile pointer: the
        // compiler may neither drop the writes nor turn them into a calloc,
        // which would leave fresh pages untouched.
        volatile char* bytesOf = static_cast<char*>(block);
        for (std::size_t at = 0; at < bytes; at += 4096)
            bytesOf[at] = 1;
        std::free(block);
    }
#else
    (void)bytes;
#endif
}
}  // namespace HeapWarmth
