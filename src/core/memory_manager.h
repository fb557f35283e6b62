// The engine's allocator: size-class pools for small blocks, tagged system
// blocks for the rest, running statistics, and the replacement of the global
// scalar operator new/delete.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryManager {
public:
    static void* Alloc(uint64_t size, const char* file, int line, bool clear);
    static void Free(void* p);
    static void* ReAlloc(void* p, uint64_t size, const char* file, int line);
    static void* ReAllocRef(void** pp, uint64_t size, const char* file, int line);
    static void* ReAllocDefault(void* p, uint64_t size);
    static void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
    static void* AllocArray(uint64_t count, uint64_t elementSize);
    static void* AllocRaw(uint64_t size);
    static char* StrDup(const char* text);
    static bool IsAllocated(const void* p);
    static uint64_t PooledBlockSize(const void* p);
    static void EnablePools();
    using DumpCallback = void (*)(void* user, const char* key, int64_t value);
    static void DumpMemory(DumpCallback callback, void* user, int quiet);
    static uint64_t GetFreePooledBytes();
    static void NextFrame();
    static uint64_t BytesInUse();
    static uint64_t PeakBytes();
};

#define MEM_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_RAW(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MEM_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MEM_FREE(p) MemoryManager::Free(p)
