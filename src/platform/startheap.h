#pragma once

// Readies the C allocator's heap for the start, first thing in main(). The
// start fills some 10 MiB of heap before its first frame, and each new 4 KiB
// page costs a fault on its first touch (on a virtual machine some 17 µs, a
// fifth of the restored start). Here the heap is grown ahead by 16 MiB and
// the whole 2 MiB pages of that growth are advised for transparent huge
// pages, and the start's blocks begin on the first of them: where the system
// grants them on request, the start faults a few huge pages instead of some
// two thousand small ones. Nothing is touched ahead: what the start does not
// use is never backed, and the heap's top is handed back by glibc's own
// rules. Does nothing off Linux or off glibc.
namespace StartHeap {
void prepare();
}  // namespace StartHeap
