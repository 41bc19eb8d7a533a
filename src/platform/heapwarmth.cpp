#include "platform/heapwarmth.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// Linux 5.14 and later; older headers lack the name.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace HeapWarmth {
namespace {
constexpr std::size_t kHeapBlocksBelow = std::size_t(4) << 20;
constexpr std::size_t kFreeHeapKept = std::size_t(16) << 20;
constexpr std::uintptr_t kPopulateStep = std::uintptr_t(256) << 10;

#ifdef __GLIBC__
// Brings the pages of `bytes` at `block` into memory, which the calling thread
// alone uses meanwhile.
void bringIn(char* block, std::size_t bytes) {
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(block) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(block) + bytes) & ~(page - 1);
    if (to <= from)
        return;
    volatile char* const bytesOf = reinterpret_cast<char*>(from);
    // In steps, so the start's own mappings never wait long for the address
    // space this holds meanwhile.
    const auto populate = [&] {
        for (std::uintptr_t at = from; at < to; at += kPopulateStep)
            if (madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(kPopulateStep, to - at),
                        MADV_POPULATE_WRITE) != 0)
                return false;
        return true;
    };
    if (populate()) {
        // Mapped writable in bulk. A read of each page then settles it for the
        // threads that use it next: under some hypervisors the first touch of
        // a page costs a fault of its own.
        for (std::uintptr_t at = 0; at < to - from; at += page)
            (void)bytesOf[at];
    } else {
        // An older kernel: a byte written in each page brings it in.
        for (std::uintptr_t at = 0; from + at < to; at += page)
            bytesOf[at] = 0;
    }
}

// The thread that holds a heap for the next thread to start.
struct HeapHolder {
    std::mutex mutex;
    std::condition_variable released;
    bool handedOver = false;
    std::thread* thread = nullptr;  // never destroyed: a process may end while it waits
};
HeapHolder& holder() {
    static HeapHolder* const instance = new HeapHolder;
    return *instance;
}
#endif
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

std::shared_future<void> prepareAhead(std::size_t bytes) {
    static std::once_flag once;
    static std::shared_future<void> prepared;
    std::call_once(once, [bytes] {
        std::promise<void> done;
        prepared = done.get_future().share();
        tune();
#ifdef __GLIBC__
        if (bytes == 0 || bytes > kFreeHeapKept) {
            done.set_value();
            return;
        }
        // A trim leaves this much at the top, so the block stays in once freed.
        mallopt(M_TOP_PAD, int(kFreeHeapKept));
        // From the heap itself, not from a mapping of its own.
        mallopt(M_MMAP_THRESHOLD, int(bytes + kHeapBlocksBelow));
        char* block = static_cast<char*>(std::malloc(bytes));
        mallopt(M_MMAP_THRESHOLD, int(kHeapBlocksBelow));
        if (!block) {
            done.set_value();
            return;
        }
        std::thread([block, bytes, done = std::move(done)]() mutable {
            // The block is this thread's until freed: nothing else reads or
            // writes it meanwhile.
            bringIn(block, bytes);
            std::free(block);
            done.set_value();
        }).detach();
#else
        (void)bytes;
        done.set_value();
#endif
    });
    return prepared;
}

void prepareThreadHeap(std::size_t bytes) {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [bytes] {
        tune();
        if (bytes == 0 || bytes > kFreeHeapKept)
            return;
        holder().thread = new std::thread([bytes] {
            // This thread's first allocation gives it a heap of its own. Taken
            // in blocks the heap serves itself (under 4 MiB each), brought in,
            // and freed: the heap keeps them.
            std::vector<std::pair<char*, std::size_t>> blocks;
            const std::size_t block = kHeapBlocksBelow / 2;
            for (std::size_t taken = 0; taken < bytes; taken += block) {
                const std::size_t size = std::min(block, bytes - taken);
                if (char* b = static_cast<char*>(std::malloc(size)))
                    blocks.emplace_back(b, size);
            }
            for (const auto& [b, size] : blocks)
                bringIn(b, size);
            for (const auto& [b, size] : blocks)
                std::free(b);
            std::unique_lock lock(holder().mutex);
            // Nobody asked within a while: the heap goes to whoever comes next.
            holder().released.wait_for(lock, std::chrono::seconds(10), [] { return holder().handedOver; });
        });
    });
#else
    (void)bytes;
#endif
}

void handOverThreadHeap() {
#ifdef __GLIBC__
    HeapHolder& h = holder();
    {
        std::lock_guard lock(h.mutex);
        if (h.handedOver)
            return;
        h.handedOver = true;
    }
    h.released.notify_all();
    if (h.thread && h.thread->joinable())
        h.thread->join();
#endif
}
}  // namespace HeapWarmth
