#pragma once

// Hands the C allocator's free memory back to the system now, after work
// that used far more of it than what follows will (a chat paged deep into
// its history and closed). Does nothing on C libraries other than glibc.
namespace HeapTrim {
void release();
}  // namespace HeapTrim
