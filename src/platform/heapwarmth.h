#pragma once
#include <cstddef>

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
}  // namespace HeapWarmth
