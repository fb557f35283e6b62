// Starts loading a cache line that is about to be written.
#pragma once

// Fetches the line for writing: a line fetched for reading that another
// processor wrote last still waits for ownership at the first store.
// (__builtin_prefetch's write form compiles to nothing on the baseline
// x86-64 target; processors without the instruction run it as a no-op.)
inline void Prefetch_ForWrite(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}
