// The open-addressing table with displacement ("Robin Hood") probing that the
// member map and the object set share.
//
// A table is any record with the fields {count, mask, growThreshold, entries}
// and, unless it takes its capacity from the mask, capacity; an entry is any
// record with a 31-bit `hash` (0 = empty). The key test is the caller's: it
// compares an entry's key with the one looked for.
#pragma once

#include <cstdint>
#include <utility>

#include "core/fault.h"
#include "core/memory_manager.h"

namespace robin_hood {

constexpr int32_t GrowThreshold(int32_t capacity) { return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f); }

// The table's capacity (a power of two).
template <typename Table>
inline int32_t CapacityOf(const Table* t) {
    if constexpr (requires { t->capacity; })
        return t->capacity;
    else
        return t->mask + 1;
}

template <typename Table>
void SetCapacity(Table* t, int32_t capacity) {
    if constexpr (requires { t->capacity; }) t->capacity = capacity;
    t->mask = capacity - 1;
    t->growThreshold = GrowThreshold(capacity);
}

// How far an entry at position i lies from its home position.
template <typename Table, typename Entry>
inline int32_t Distance(const Table* t, int32_t i, const Entry& e) {
    return (i - (e.hash & t->mask)) & t->mask;
}

// Storage for `capacity` empty entries; null when it cannot be had.
template <typename Entry>
Entry* NewEntries(int32_t capacity) {
    return static_cast<Entry*>(MemoryManager::Alloc(sizeof(Entry) * static_cast<uint64_t>(capacity), __FILE__, __LINE__, true));
}

// Gives the table empty storage. The fields change only once the storage is
// had, so a failure (reported by the allocator, which may throw) leaves the
// table as it was.
template <typename Table>
void Allocate(Table* t, int32_t capacity) {
    using Entry = std::remove_pointer_t<decltype(t->entries)>;
    Entry* entries = NewEntries<Entry>(capacity);
    t->entries = entries;
    SetCapacity(t, capacity);
    t->count = 0;
}

// Position of the entry with this hash whose key passes sameKey, or -1.
template <typename Table, typename SameKey>
int32_t Find(const Table* t, int32_t hash, SameKey&& sameKey) {
    int32_t i = hash & t->mask;
    for (int32_t d = 0;; ++d) {
        const auto& e = t->entries[i];
        if (e.hash == 0 || Distance(t, i, e) < d) return -1;
        if (e.hash == hash && sameKey(e)) return i;
        i = (i + 1) & t->mask;
    }
}

// Places an entry, displacing residents that lie closer to their home. An
// entry with an equal key is handed to onReplace and overwritten; the count
// is then unchanged. The caller has made room (count < capacity). The
// entry's position (until the next change of the table).
template <typename Table, typename Entry, typename SameKey, typename OnReplace>
int32_t Place(Table* t, Entry item, SameKey&& sameKey, OnReplace&& onReplace) {
    ++t->count;
    int32_t i = item.hash & t->mask;
    int32_t placed = -1;
    for (int32_t d = 0;; ++d) {
        Entry& e = t->entries[i];
        if (e.hash == 0) {
            e = item;
            return placed < 0 ? i : placed;
        }
        int32_t resident = Distance(t, i, e);
        if (resident < d) {
            std::swap(e, item);
            d = resident;
            if (placed < 0) placed = i;
        } else if (resident == d && e.hash == item.hash && sameKey(e, item)) {
            onReplace(&e);
            e = item;
            --t->count;
            return placed < 0 ? i : placed;
        }
        i = (i + 1) & t->mask;
    }
}

// Moves every used entry into new storage of the given capacity, in entry
// order. When the storage cannot be had the table keeps its own, untouched
// (a growth then leaves it fuller; a shrink leaves it larger).
template <typename Table, typename SameKey, typename OnMove>
bool Rehash(Table* t, int32_t capacity, SameKey&& sameKey, OnMove&& onMove) {
    using Entry = std::remove_pointer_t<decltype(t->entries)>;
    Entry* fresh = NewEntries<Entry>(capacity);
    if (!fresh) return false;
    Entry* old = t->entries;
    int32_t oldCapacity = CapacityOf(t);
    t->entries = fresh;
    SetCapacity(t, capacity);
    t->count = 0;
    for (int32_t i = 0; i < oldCapacity; ++i) {
        if (old[i].hash <= 0) continue;
        onMove(&old[i]);
        Place(t, old[i], sameKey, [](auto*) {});
    }
    // A table whose first storage is part of its own block says what
    // becomes of old storage.
    if constexpr (requires { t->ReleaseEntries(old); })
        t->ReleaseEntries(old);
    else
        MemoryManager::Free(old);
    return true;
}

// Insert with the growth rule of both tables: doubled first when the count
// has passed the threshold. A table that could not grow takes the entry while
// it has a free slot.
template <typename Table, typename Entry, typename SameKey, typename OnReplace>
int32_t Insert(Table* t, const Entry& item, SameKey&& sameKey, OnReplace&& onReplace) {
    if (t->count > t->growThreshold && !Rehash(t, CapacityOf(t) * 2, sameKey, [](auto*) {}) && t->count + 1 >= CapacityOf(t))
        WF_FATAL("out of memory: a full table could not grow");
    return Place(t, item, sameKey, onReplace);
}

// Backward-shift deletion of the entry at position i.
template <typename Table>
void RemoveAt(Table* t, int32_t i) {
    for (;;) {
        int32_t next = (i + 1) & t->mask;
        auto& n = t->entries[next];
        if (n.hash == 0 || Distance(t, next, n) == 0) break;
        t->entries[i] = n;
        i = next;
    }
    t->entries[i] = {};
    --t->count;
}

// The capacity that the shrink rule asks for: the smallest power of two
// above trunc(count x 1.6666666) - 1, with a floor below which the mask is
// fixed.
inline int32_t ShrinkCapacity(int32_t count, float floorCount, int32_t floorMask) {
    float want = static_cast<float>(count) * 1.6666666f;
    uint32_t m = want < floorCount ? static_cast<uint32_t>(floorMask) : static_cast<uint32_t>(static_cast<int32_t>(want) - 1);
    m |= m >> 1;
    m |= m >> 2;
    m |= m >> 4;
    m |= m >> 8;
    m |= m >> 16;
    return static_cast<int32_t>(m + 1);
}

}  // namespace robin_hood
