#include "platform/startheap.h"

// (<cstdlib> first: it says whether the C library is glibc.)
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace StartHeap {
void prepare() {
#if defined(__GLIBC__) && defined(__linux__)
    constexpr std::size_t kBytes = std::size_t(16) << 20;
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    // A block this large is mapped on its own; freeing it raises glibc's
    // threshold for mapping blocks to its size (and the one for trimming the
    // heap's top to twice that), as freeing any such block does. The next
    // block of that size then comes from the heap, which grows by it, and
    // stays with the heap once freed. (Through a volatile pointer: the
    // compiler may drop a block that is never used.)
    void* volatile block = std::malloc(kBytes);
    std::free(block);
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    block = std::malloc(kBytes - 4096);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t from = (before + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = after & ~(kHugePage - 1);
    if (!block || to <= from || madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) != 0) {
        std::free(block);
        return;
    }
    // Once the block is freed, the heap's free top starts where it did (its
    // header two words before it). A block kept from there to the first huge
    // page makes the start's own blocks begin on that page instead of in
    // small pages below it; it is never used, and what of it was not backed
    // before stays so. (A request of n bytes takes n plus one word, rounded
    // up to 16; `gap` is a multiple of 16.)
    const std::uintptr_t topStart =
        reinterpret_cast<std::uintptr_t>(static_cast<void*>(block)) - 2 * sizeof(std::size_t);
    std::free(block);
    const std::size_t gap = from - topStart;
    if (gap >= 64)
        block = std::malloc(gap - sizeof(std::size_t));
#endif
}
}  // namespace StartHeap
