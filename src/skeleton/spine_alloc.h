// Allocation entry points of the skeletal-animation runtime.
//
// Every record, array and text of the runtime is allocated through these four
// calls, which pass through three process-wide hook slots so that the engine
// can route the runtime's memory to its memory manager (and attribute each
// block to the source file and line that asked for it):
//   - the allocation hook (size, file, line): empty at start, when the plain
//     allocator (the C library's malloc) takes the size alone;
//   - the reallocation hook (block, size): the C library's realloc at start;
//   - the free hook (block): the C library's free at start.
// The hooks are set once at start-up, before any skeleton is loaded, and not
// changed while the runtime holds blocks (a block must go back through the
// free hook of the allocator that made it).
//
// Allocation failure is the hook's business: the engine's hooks raise the
// memory manager's report, so no record code checks for a null block.
#pragma once

#include <cstddef>

using SpineAllocHook = void* (*)(size_t size, const char* file, int line);
using SpineReallocHook = void* (*)(void* block, size_t size);
using SpineFreeHook = void (*)(void* block);

// A block of size bytes, not cleared.
void* Spine_Malloc(size_t size, const char* file, int line);
// count x size bytes, zero-filled (a product past SIZE_MAX asks for SIZE_MAX
// bytes, which no allocator grants).
void* Spine_Calloc(size_t count, size_t size, const char* file, int line);
void* Spine_Realloc(void* block, size_t size);
void Spine_Free(void* block);

// Store a hook into its slot; null puts back the start-up behaviour.
void Spine_SetDebugMalloc(SpineAllocHook hook);
void Spine_SetRealloc(SpineReallocHook hook);
void Spine_SetFree(SpineFreeHook hook);

// An owned copy of text (null for null).
char* Spine_CopyText(const char* text, const char* file, int line);

#define SPINE_NEW(T) static_cast<T*>(Spine_Calloc(1, sizeof(T), __FILE__, __LINE__))
#define SPINE_CALLOC(T, count) static_cast<T*>(Spine_Calloc((count), sizeof(T), __FILE__, __LINE__))
#define SPINE_MALLOC(T, count) static_cast<T*>(Spine_Malloc(sizeof(T) * (count), __FILE__, __LINE__))
#define SPINE_REALLOC(T, block, count) static_cast<T*>(Spine_Realloc((block), sizeof(T) * (count)))
#define SPINE_COPY_TEXT(text) Spine_CopyText((text), __FILE__, __LINE__)
