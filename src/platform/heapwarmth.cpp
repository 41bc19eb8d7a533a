#include "platform/heapwarmth.h"

#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace HeapWarmth {
namespace {
constexpr std::size_t kHeapBlocksBelow = std::size_t(4) << 20;
constexpr std::size_t kFreeHeapKept = std::size_t(16) << 20;
}  // namespace

void tune() {
#ifdef __GLIBC__
    static const bool tuned = [] {
        mallopt(M_MMAP_THRESHOLD, int(kHeapBlocksBelow));
        mallopt(M_TRIM_THRESHOLD, int(kFreeHeapKept));
        return true;
    }();
    (void)tuned;
#endif
}

void keep(std::size_t bytes) {
    tune();
#ifdef __GLIBC__
    if (bytes == 0 || bytes >= kHeapBlocksBelow)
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

void release() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
}  // namespace HeapWarmth
