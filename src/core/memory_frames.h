// What storage that keeps room across frames reads of the memory manager:
// its frame clock (MemoryManager::NextFrame's count, one a frame) and whether
// its pools serve small blocks (off in the sanitizer builds until
// EnablePoolsForTesting), which caches of freed blocks follow.
#pragma once

#include <atomic>
#include <cstdint>

// The frame clock, on a cache line of its own: every take and give of a
// recycled block reads it, and nothing else on its line is written.
struct alignas(64) MemoryFrameClock {
    std::atomic<uint64_t> count{0};
};
extern MemoryFrameClock g_memoryFrameClock;

inline uint64_t Memory_FrameCount() { return g_memoryFrameClock.count.load(std::memory_order_relaxed); }
bool Memory_PoolsEnabled();
