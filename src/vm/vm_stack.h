// The value-stack block allocator: 32 KB blocks carved 31 at a time from
// buckets of 1 MB + 32 KB + 16 bytes, recycled through a free list guarded by
// "BucketMutex". An execution uses the first 16 KB of its block as its value
// stack; blocks grown beyond that are ordinary allocations.
#pragma once

#include <cstdint>

constexpr int32_t VM_STACK_BLOCK_SIZE = 32768;
constexpr int32_t VM_STACK_INITIAL_SIZE = 16384;
constexpr int32_t VM_STACK_BLOCKS_PER_BUCKET = 31;
constexpr uint64_t VM_STACK_BUCKET_BYTES = 1081360;  // 1 MB + 32 KB + 16

// A block of VM_STACK_BLOCK_SIZE bytes, zero-filled when asked.
uint8_t* VMStack_Alloc(bool zero);
// Gives a block back to the free list when it belongs to a bucket (true);
// otherwise changes nothing (false).
bool VMStack_Free(uint8_t* block);
// Gives a block back wherever it came from: the free list, or the memory
// manager for a grown block.
void VMStack_Release(uint8_t* block);
int32_t VMStack_BlockSize();
int32_t VMStack_UsedCount();
int32_t VMStack_FreeCount();
// Debug walk of the free list: every free block must belong to a bucket
// (the process stops otherwise); adds the free blocks to `counted`.
void VMStack_CheckFreeList(int64_t* counted);
