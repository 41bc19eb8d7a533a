#pragma once
#include <cstddef>
#include <future>

// The C allocator's hold on memory between screens.
//
// By default glibc hands the top of its heap back to the system as soon as a
// little of it is free, and serves blocks of 128 KiB and more from mappings of
// their own. A screen that is built, dropped and built again then takes each
// of its pages back from the system one fault at a time, which costs more than
// the building itself on some machines. Nothing here does anything on other C
// libraries.
namespace HeapWarmth {
// Keeps up to 16 MiB of free heap and serves blocks under 4 MiB from the heap
// (larger ones, such as decoded photos, still go back when freed). Once per
// process; later calls do nothing.
void tune();
// Tunes, then touches `bytes` (under 4 MiB) of heap once so that they are at
// hand for what comes next.
void keep(std::size_t bytes);
// Hands the allocator's spare memory back to the system now, after work that
// used far more than what follows will.
void release();
// For a start: tunes, grows the heap by `bytes` (at most 16 MiB) at once and
// has a thread of its own bring those pages in, the kernel mapping them in
// bulk, then give the block back to the allocator. What the start allocates
// next finds its pages in place instead of faulting each one in on the thread
// that needs it. A trim keeps up to 16 MiB at the heap's top from then on. The
// future is ready once the block is back. Once per process: a later call
// returns a ready future and does nothing.
std::shared_future<void> prepareAhead(std::size_t bytes);
// What the application's start prepares ahead: about what it allocates up to
// the first frame of its main tabs.
inline constexpr std::size_t kStartHeap = std::size_t(16) << 20;

// The same for a thread yet to start: a thread of its own takes `bytes` (at
// most 16 MiB) of heap of its own, brings its pages in, frees it and waits.
// Once handOverThreadHeap() lets it end, the C library gives that heap, pages
// in place, to the next thread that allocates for the first time. Once per
// process; a thread not handed over ends by itself after a while.
void prepareThreadHeap(std::size_t bytes);
// Lets that thread end, once its pages are in: call it right before starting
// the thread that is to inherit its heap.
void handOverThreadHeap();
// What the start prepares for the QML engine's loading thread.
inline constexpr std::size_t kLoaderHeap = std::size_t(6) << 20;
}  // namespace HeapWarmth
