// Track paths: the key that names one channel of one track inside nested
// sequences, and the maps a sequence instance keys by it.
//
// While the tracks of a sequence instance are walked, one global path stack
// holds the references of the way down: the played sequence, each
// enclosing track, and under a sequence track the keyframe, its channel
// data and the nested sequence. A key is a copy of the stack at the moment
// of use. Every walker pushes through TrackPathScope, which pops on every
// way out (a Create event's error unwinding included), so the stack is
// empty between walks.
//
// TrackPathMap: open addressing with displacement probing (core/robin_hood.h),
// initial capacity 8, doubled before an insertion once the count has passed
// 0.6 of the capacity. Each entry owns its key copy; an insertion with an
// equal key replaces the value and its key copy. The update and the
// layer drawing hash with the same function, so that insert and find agree;
// a path hashing to 0 (the empty mark) takes 1. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"
#include "core/robin_hood.h"

// A key: `count` references (the objects' addresses) owned by whoever holds it.
struct TrackPath {
    int32_t count = 0;
    uint64_t* refs = nullptr;
};

// XOR over the references k of the low 32 bits of reference k rotated right
// by (k + 7) mod 32, masked to 31 bits; 0 becomes 1.
int32_t TrackPath_Hash(const uint64_t* refs, int32_t count);

// ---- the global path stack ----
void TrackPath_Push(const void* ref);
void TrackPath_Pop();
int32_t TrackPath_Depth();
const uint64_t* TrackPath_Refs();
// Whether the stack holds the reference: a sequence that is already on the way
// down is not entered again, so a sequence that nests itself (directly or
// through others) ends.
bool TrackPath_Holds(const void* ref);

// Pushes on construction, pops on destruction.
class TrackPathScope {
public:
    explicit TrackPathScope(const void* ref) { TrackPath_Push(ref); }
    ~TrackPathScope() { TrackPath_Pop(); }
    TrackPathScope(const TrackPathScope&) = delete;
    TrackPathScope& operator=(const TrackPathScope&) = delete;
};

template <typename Value>
class TrackPathMap {
public:
    struct Entry {
        Value value;
        TrackPath key;
        int32_t hash;  // 0: empty
    };
    TrackPathMap() { robin_hood::Allocate(this, 8); }
    ~TrackPathMap() { Release(); }
    TrackPathMap(const TrackPathMap&) = delete;
    TrackPathMap& operator=(const TrackPathMap&) = delete;

    // The value stored under the current path stack, or null.
    Value* FindCurrent() { return Find(TrackPath_Refs(), TrackPath_Depth()); }
    Value* Find(const uint64_t* refs, int32_t n) {
        if (!entries) return nullptr;
        const int32_t i = robin_hood::Find(this, TrackPath_Hash(refs, n), [&](const Entry& e) { return Same(e.key, refs, n); });
        return i >= 0 ? &entries[i].value : nullptr;
    }
    // Stores the value under a copy of the current path stack.
    void InsertCurrent(const Value& value) {
        if (!entries) robin_hood::Allocate(this, 8);
        const int32_t n = TrackPath_Depth();
        Entry item{value, {n, Copy(TrackPath_Refs(), n)}, TrackPath_Hash(TrackPath_Refs(), n)};
        auto same = [](const Entry& a, const Entry& b) { return Same(a.key, b.key.refs, b.key.count); };
        // The entry takes the new copy: the one it held goes.
        robin_hood::Insert(this, item, same, [](Entry* old) { MemoryManager::Free(old->key.refs); });
    }
    bool RemoveCurrent() {
        const int32_t n = TrackPath_Depth();
        const uint64_t* refs = TrackPath_Refs();
        if (!entries) return false;
        const int32_t i = robin_hood::Find(this, TrackPath_Hash(refs, n), [&](const Entry& e) { return Same(e.key, refs, n); });
        if (i < 0) return false;
        MemoryManager::Free(entries[i].key.refs);
        robin_hood::RemoveAt(this, i);
        return true;
    }
    template <typename Fn>
    void ForEach(Fn&& fn) {
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash > 0) fn(entries[i].value);
    }
    // Frees every key and the storage; the map is then empty with no storage.
    void Release() {
        for (int32_t i = 0; i < capacity; ++i)
            if (entries[i].hash > 0) MemoryManager::Free(entries[i].key.refs);
        MemoryManager::Free(entries);
        entries = nullptr;
        capacity = count = mask = growThreshold = 0;
    }

    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    Entry* entries = nullptr;

private:
    static bool Same(const TrackPath& key, const uint64_t* refs, int32_t n) {
        return key.count == n && (n == 0 || memcmp(key.refs, refs, sizeof(uint64_t) * static_cast<size_t>(n)) == 0);
    }
    static uint64_t* Copy(const uint64_t* refs, int32_t n) {
        if (n <= 0) return nullptr;
        auto* out = static_cast<uint64_t*>(MemoryManager::Alloc(sizeof(uint64_t) * static_cast<uint64_t>(n), __FILE__, __LINE__, false));
        memcpy(out, refs, sizeof(uint64_t) * static_cast<size_t>(n));
        return out;
    }
};
