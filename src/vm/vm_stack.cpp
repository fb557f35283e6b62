/*
 * Hands out fixed-size blocks from a last-in, first-out free list whose links sit in the first
 * word of the free blocks themselves. VMStack_Alloc pops the head, and has AddBucket carve a new
 * bucket when the list is empty; VMStack_Free pushes a block back once InBucket has found it in
 * the bucket chain. The list, the chain and both counts change under one mutex, and no function
 * here gives a bucket back to the system.
 */
#include "vm/vm_stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fault.h"
#include "core/memory_manager.h"
#include "core/mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uint64_t kBucketData = 0x100000;  // blocks lie within the first 1 MB after the 16-byte header

struct VMStackState {
    uint8_t* buckets = nullptr;   // first word of a bucket links the previous one
    uint8_t* freeList = nullptr;  // first word of a free block links the next one
    int32_t used = 0;
    int32_t free = 0;
    Mutex* mutex = nullptr;
};

VMStackState& State() {
    static VMStackState state;
    if (!state.mutex) state.mutex = new Mutex("BucketMutex");
    return state;
}

uint8_t* NextOf(uint8_t* p) {
    uint8_t* next;
    memcpy(&next, p, sizeof next);
    return next;
}
void SetNext(uint8_t* p, uint8_t* next) { memcpy(p, &next, sizeof next); }

// Walks the bucket chain from the newest on. Callers hold the mutex, because AddBucket changes the
// chain.
bool InBucket(const VMStackState& s, const uint8_t* block) {
    for (uint8_t* b = s.buckets; b; b = NextOf(b))
        if (block >= b + 16 && block < b + 16 + kBucketData) return true;
    return false;
}

// Carves 31 blocks from a new bucket; the highest block becomes the head.
void AddBucket(VMStackState& s) {
    auto* bucket = static_cast<uint8_t*>(::operator new(VM_STACK_BUCKET_BYTES));
    SetNext(bucket, s.buckets);
    s.buckets = bucket;
    memset(bucket + 16, 0x78, 0x108000);
    auto start = reinterpret_cast<uintptr_t>(bucket) + 16;
    // Moves on to the next multiple of 32 KB, a whole block further even when start is one
    // already. The last block therefore ends at most 32 + 31 * 32 = 1024 KB after start, which is
    // the 1 MB that InBucket tests.
    uintptr_t first = (start / VM_STACK_BLOCK_SIZE + 1) * VM_STACK_BLOCK_SIZE;
    uint8_t* below = s.freeList;
    for (int32_t k = 0; k < VM_STACK_BLOCKS_PER_BUCKET; ++k) {
        auto* block = reinterpret_cast<uint8_t*>(first + static_cast<uintptr_t>(k) * VM_STACK_BLOCK_SIZE);
        SetNext(block, below);
        // The link word stays readable, since the free list is walked through it.
        VM_POISON(block + 8, VM_STACK_BLOCK_SIZE - 8);
        below = block;
    }
    s.freeList = below;
    s.free += VM_STACK_BLOCKS_PER_BUCKET;
}

}  // namespace

uint8_t* VMStack_Alloc(bool zero) {
    VMStackState& s = State();
    uint8_t* block;
    {
        MutexLock lock(*s.mutex);
        if (!s.freeList) AddBucket(s);
        block = s.freeList;
        s.freeList = NextOf(block);
        ++s.used;
        --s.free;
    }
    // Done outside the lock: the block has left the list, so no other caller can be given it.
    VM_UNPOISON(block, VM_STACK_BLOCK_SIZE);
    if (zero) memset(block, 0, VM_STACK_BLOCK_SIZE);
    // The upper half is never the stack: keep it poisoned so that reads past
    // the outermost frame are caught in instrumented builds.
    VM_POISON(block + VM_STACK_INITIAL_SIZE, VM_STACK_BLOCK_SIZE - VM_STACK_INITIAL_SIZE);
    return block;
}

bool VMStack_Free(uint8_t* block) {
    VMStackState& s = State();
    MutexLock lock(*s.mutex);
    if (!InBucket(s, block)) return false;
    VM_UNPOISON(block, 8);
    SetNext(block, s.freeList);
    VM_POISON(block + 8, VM_STACK_BLOCK_SIZE - 8);
    s.freeList = block;
    --s.used;
    ++s.free;
    return true;
}

void VMStack_Release(uint8_t* block) {
    if (block && !VMStack_Free(block)) MemoryManager::Free(block);
}

int32_t VMStack_BlockSize() { return VM_STACK_BLOCK_SIZE; }
int32_t VMStack_UsedCount() { return State().used; }
int32_t VMStack_FreeCount() { return State().free; }

void VMStack_CheckFreeList(int64_t* counted) {
    VMStackState& s = State();
    MutexLock lock(*s.mutex);
    for (uint8_t* b = s.freeList; b; b = NextOf(b)) {
        if (!InBucket(s, b)) {
            fprintf(stderr, "VMStack: free block %p belongs to no bucket\n", static_cast<void*>(b));
            WF_FATAL("a free stack block belongs to no bucket");
        }
        // Adds to the caller's total without resetting it; with null the walk only checks.
        if (counted) ++*counted;
    }
}
