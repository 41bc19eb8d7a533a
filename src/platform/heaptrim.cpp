#include "platform/heaptrim.h"

// (<cstdlib> first: it says whether the C library is glibc.)
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace HeapTrim {
void release() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
}  // namespace HeapTrim
