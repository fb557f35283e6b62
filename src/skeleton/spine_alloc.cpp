/*
 * Routes the skeleton runtime's memory calls through replaceable hooks, with the C library as the
 * default. Install hooks before the first allocation, since a block must be freed by the allocator
 * that made it.
 */
#include "skeleton/spine_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void* PlainRealloc(void* block, size_t size) { return realloc(block, size); }
void PlainFree(void* block) { free(block); }

// Null here means plain malloc; the other two hooks are never null.
SpineAllocHook g_allocHook = nullptr;
SpineReallocHook g_reallocHook = PlainRealloc;
SpineFreeHook g_freeHook = PlainFree;
void* (*const g_plainAlloc)(size_t) = malloc;
}  // namespace

void* Spine_Malloc(size_t size, const char* file, int line) {
    if (g_allocHook) return g_allocHook(size, file, line);
    return g_plainAlloc(size);
}

void* Spine_Calloc(size_t count, size_t size, const char* file, int line) {
    // An overflowing product becomes SIZE_MAX, so the request fails instead of returning a block
    // that is too small.
    size_t bytes = (size != 0 && count > SIZE_MAX / size) ? SIZE_MAX : count * size;
    void* block = Spine_Malloc(bytes, file, line);
    if (block) memset(block, 0, bytes);
    return block;
}

void* Spine_Realloc(void* block, size_t size) { return g_reallocHook(block, size); }

void Spine_Free(void* block) { g_freeHook(block); }

void Spine_SetDebugMalloc(SpineAllocHook hook) { g_allocHook = hook; }
void Spine_SetRealloc(SpineReallocHook hook) { g_reallocHook = hook ? hook : PlainRealloc; }
void Spine_SetFree(SpineFreeHook hook) { g_freeHook = hook ? hook : PlainFree; }

char* Spine_CopyText(const char* text, const char* file, int line) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    // The extra byte holds the terminator: "abc" takes 4. Release the copy with Spine_Free.
    char* copy = static_cast<char*>(Spine_Malloc(length + 1, file, line));
    memcpy(copy, text, length + 1);
    return copy;
}
