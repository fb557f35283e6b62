// cArray: the engine's plain growable array {length, items}, and the two
// routines that the name, room and time-line tables share.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"

template <typename T>
struct cArray {
    int32_t length = 0;
    T* items = nullptr;

    // Resizes the storage to n entries; entries past the old length are zero.
    // Zero frees the storage.
    void SetLength(int32_t n) {
        if (n <= 0) {
            Destroy();
            return;
        }
        items = static_cast<T*>(MemoryManager::ReAlloc(items, sizeof(T) * static_cast<uint64_t>(n), __FILE__, __LINE__));
        if (n > length) memset(static_cast<void*>(items + length), 0, sizeof(T) * static_cast<size_t>(n - length));
        length = n;
    }

    void Destroy() {
        MemoryManager::Free(items);
        items = nullptr;
        length = 0;
    }
};

// Sets the length of an array that owns its elements. A non-zero length
// resizes the storage (new entries zero); zero frees every element that the
// memory manager handed out (pooled or system block; anything else, such as
// text inside the game data, is left alone), then the storage.
template <typename T>
void PtrArray_SetLength(cArray<T*>& array, int32_t length) {
    if (length != 0) {
        array.SetLength(length);
        return;
    }
    for (int32_t i = 0; i < array.length; ++i) {
        void* p = const_cast<void*>(static_cast<const void*>(array.items[i]));
        if (p && (MemoryManager::IsAllocated(p) || MemoryManager::PooledBlockSize(p) != 0)) MemoryManager::Free(p);
    }
    array.Destroy();
}

// Grows the array by one entry and stores item at index, moving the entries
// from index on up by one. An index past the end stores at the end.
template <typename T>
void CArray_InsertAt(cArray<T>& array, int32_t index, const T& item) {
    int32_t old = array.length;
    if (index < 0) index = 0;
    if (index > old) index = old;
    array.SetLength(old + 1);
    memmove(static_cast<void*>(array.items + index + 1), static_cast<const void*>(array.items + index),
            sizeof(T) * static_cast<size_t>(old - index));
    array.items[index] = item;
}
