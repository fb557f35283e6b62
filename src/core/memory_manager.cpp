// Placeholder: every request goes to the system allocator.
#include "core/memory_manager.h"

#include <cstdlib>
#include <cstring>

void* MemoryManager::Alloc(uint64_t size, const char*, int, bool clear) {
    if (size == 0) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}
void MemoryManager::Free(void* p) { std::free(p); }
void* MemoryManager::ReAlloc(void* p, uint64_t size, const char*, int) {
    if (size == 0) { std::free(p); return nullptr; }
    return std::realloc(p, size);
}
void* MemoryManager::ReAllocRef(void** pp, uint64_t size, const char* file, int line) {
    *pp = ReAlloc(*pp, size, file, line);
    return *pp;
}
void* MemoryManager::ReAllocDefault(void* p, uint64_t size) { return ReAlloc(p, size, "../Platform/MemoryManager", 97); }
void* MemoryManager::AllocAligned(uint64_t size, uint64_t alignment, const char*, int, bool clear) {
    if (size == 0) return nullptr;
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p && clear) std::memset(p, 0, size);
    return p;
}
void* MemoryManager::AllocArray(uint64_t count, uint64_t elementSize) {
    return count * elementSize ? std::calloc(count, elementSize) : nullptr;
}
void* MemoryManager::AllocRaw(uint64_t size) { return size ? std::malloc(size) : nullptr; }
char* MemoryManager::StrDup(const char* text) { return strdup(text); }
bool MemoryManager::IsAllocated(const void*) { return false; }
uint64_t MemoryManager::PooledBlockSize(const void*) { return 0; }
void MemoryManager::EnablePools() {}
void MemoryManager::DumpMemory(DumpCallback, void*, int) {}
uint64_t MemoryManager::GetFreePooledBytes() { return 0; }
void MemoryManager::NextFrame() {}
uint64_t MemoryManager::BytesInUse() { return 0; }
uint64_t MemoryManager::PeakBytes() { return 0; }
