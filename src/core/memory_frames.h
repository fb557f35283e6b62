// What storage that keeps room across frames reads of the memory manager:
// its frame clock (MemoryManager::NextFrame's count, one a frame) and whether
// its pools serve small blocks (off in the sanitizer builds until
// EnablePoolsForTesting), which caches of freed blocks follow.
#pragma once

#include <cstdint>

uint64_t Memory_FrameCount();
bool Memory_PoolsEnabled();
