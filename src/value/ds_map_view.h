// What a look-up of a ds_map reads, laid out where the interpreter can read
// it too: the handle tables' layout, the map's entries and nodes, its dense
// part that finds whole-number keys by value and its look-up index of the
// other keys, and the state every look-up shares (the lock "DsMutex", the
// map table and whether equal bytes are equal keys). The data subsystem
// owns all of it: it makes, fills and changes the maps and tables; the
// interpreter's look-up forms only read them, under the lock, through the
// inline functions below, which the map's own built-ins run as their common
// case too.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/biased_mutex.h"
#include "core/memory_manager.h"
#include "value/rvalue.h"

class CDS_Map;

// Slots handed out so far (used) and room (capacity); a free slot is null.
// A new slot is the lowest free one below used, else the next one, the array
// growing by 16 zero-filled slots when used reaches capacity.
template <class T>
struct DsTable {
    T** slots = nullptr;
    int32_t used = 0;
    int32_t capacity = 0;

    int32_t Alloc() {
        for (int32_t i = 0; i < used; ++i)
            if (!slots[i]) return i;
        if (used >= capacity) {
            int32_t grown = used + 16;
            slots = static_cast<T**>(MEM_REALLOC(slots, sizeof(T*) * static_cast<uint64_t>(grown)));
            for (int32_t i = capacity; i < grown; ++i) slots[i] = nullptr;
            capacity = grown;
        }
        return used++;
    }
    // The container at index, or null (free slot, or outside the used slots).
    T* Get(int32_t index) const {
        // A negative index is above every count as unsigned.
        const auto at = static_cast<uint32_t>(index);
        return at < static_cast<uint32_t>(used) ? slots[at] : nullptr;
    }
    // Takes a slot and stores c in it; gives the index.
    int32_t Add(T* c) {
        int32_t index = Alloc();
        slots[index] = c;
        return index;
    }
    void* const* Live() const { return reinterpret_cast<void* const*>(slots); }
};

struct DsMapEntry {
    RValue key;
    RValue value;
};

// An entry of a map with its places in the bucket's chain and among the
// entries of the same index key.
struct DsMapNode {
    DsMapNode* prev;
    DsMapNode* next;
    DsMapNode* sameHashNext;  // the next entry of the same index key, in insertion order
    uint64_t order;           // when it was added, among the map's entries; all ones once deleted
    uint32_t hash;
    DsMapEntry entry;
};

// An entry of a map's look-up index: the bytes an index key is made of (a
// number's 8 bytes, the held address for containers and pointers, the
// text's hash for strings) and the first of the map's entries with them, in
// insertion order; a free slot's first is null.
struct DsMapIndexSlot {
    uint64_t bytes;
    DsMapNode* first;
};

// Where an index key starts probing (mask: the index's size - 1, at least
// 31): the top bits of the key times the golden ratio, which spread keys in
// arithmetic progression evenly over the index, so linear probing meets few
// occupied slots. A whole number keeps its lowest two bits as its place in a
// run of four slots (16 bytes each, one cache line) and the run is placed by
// the rest, so consecutive keys share a line.
[[gnu::always_inline]] inline uint32_t DsMap_IndexHome(uint64_t bytes, uint32_t mask) {
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    const int bits = std::bit_width(mask);
    const double d = std::bit_cast<double>(bytes);
    if (d >= -9007199254740992.0 && d <= 9007199254740992.0) {
        const int64_t whole = static_cast<int64_t>(d);
        if (static_cast<double>(whole) == d) {
            const uint64_t u = static_cast<uint64_t>(whole);
            const auto run = static_cast<uint32_t>(((u >> 2) * kGolden) >> (64 - bits + 2));
            return (run << 2 | static_cast<uint32_t>(u & 3)) & mask;
        }
    }
    return static_cast<uint32_t>((bytes * kGolden) >> (64 - bits));
}

// What a look-up of a map reads: the dense part, the chain heads of the
// whole-number keys 0 .. m_DenseSize - 1 by value, and the look-up index of
// every other key (null until the map holds a few entries; linear probing
// from DsMap_IndexHome, at most half full). CDS_Map's first base, so a
// map's address is its look-up part's.
struct DsMapLookUpPart {
    DsMapNode** m_pDense = nullptr;
    uint32_t m_DenseSize = 0;
    uint32_t m_IndexMask = 0;
    DsMapIndexSlot* m_pIndex = nullptr;
};

// The state every map look-up reads besides the map.
struct DsLookupState {
    BiasedMutex lock;                // "DsMutex", around every map and list call
    DsTable<CDS_Map> maps;           // the ds_map handles' table
    bool equalBytesMatch = true;     // equal key bytes are equal keys (false while the precision is NaN)
};
extern DsLookupState g_DsLookup;

// A number key, or an int32 key by its number, is found at once when the
// first entry of its chain (its head in the dense part, or the first of its
// index slot) was stored as the same number; any other head (a key of
// another kind with the same bytes, added before it) goes the general way,
// which gives the same first match, and so does a NaN key, which matches
// itself or not by the precision. The entry, or null (the key may still be
// in the map).
[[gnu::always_inline]] inline DsMapEntry* DsMap_FindNumber(const DsMapLookUpPart& part, const RValue* key) {
    double d;
    if (RValue_Kind(key) == RVK_NUMBER) d = key->real;
    else if (RValue_Kind(key) == RVK_INT32) d = key->i32;
    else return nullptr;
    const auto bytes = std::bit_cast<uint64_t>(d);
    // The position truncated; a negative, NaN or too large number gives
    // one past every dense size. A fraction or -0 reaches a head whose key
    // bytes differ from its own.
#if defined(__x86_64__)
    const auto at = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(d)));
#else
    const uint64_t at = d >= 0.0 && d < static_cast<double>(part.m_DenseSize) ? static_cast<uint64_t>(d) : UINT64_MAX;
#endif
    const DsMapNode* head;
    if (at < part.m_DenseSize) {
        head = part.m_pDense[at];
    } else {
        // Past the dense part: the index slot holding the key's bytes.
        if (!part.m_pIndex || d != d) return nullptr;
        for (uint32_t i = DsMap_IndexHome(bytes, part.m_IndexMask);; i = (i + 1) & part.m_IndexMask) {
            const DsMapIndexSlot& slot = part.m_pIndex[i];
            if (!slot.first) return nullptr;
            if (slot.bytes == bytes) {
                head = slot.first;
                break;
            }
        }
    }
    // Equal bytes are equal keys unless the precision is NaN (then nothing is equal).
    if (head && RValue_Kind(&head->entry.key) == RVK_NUMBER && std::bit_cast<uint64_t>(head->entry.key.real) == bytes &&
        g_DsLookup.equalBytesMatch)
        return const_cast<DsMapEntry*>(&head->entry);
    return nullptr;
}

// The container a handle of the family names when it is plain (its kind word
// is the ref kind without marks: the handle scripts normally hold) and its
// slot is live, else null. Raises nothing.
template <class T>
[[gnu::always_inline]] inline T* Ds_PlainHandle(const RValue* handle, uint32_t typeId, const DsTable<T>& table,
                                               int32_t* index = nullptr) {
    // The payload's type and index read as the two words they are, the type
    // compared where it lies. (Read as one, the pair costs a copy and a shift.)
    static_assert(std::endian::native == std::endian::little && offsetof(RValue, i64) == 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(handle);
    uint32_t type, at;
    std::memcpy(&type, bytes + 4, sizeof type);
    if (handle->kind != RVK_REF || type != typeId) return nullptr;
    asm("" : "+r"(bytes));  // the index's own read, not merged with the type's
    std::memcpy(&at, bytes, sizeof at);
    if (index) *index = static_cast<int32_t>(at);
    return table.Get(static_cast<int32_t>(at));
}

// ---- the game thread's look-up of a number key ------------------------------------

// The common case of a look-up by a map's built-ins and the interpreter's
// forms of them, under the lock and with no call on its way: args[0] a plain
// map handle and args[1] a number key found at once (DsMap_FindNumber). The entry, or
// null for any other case (then the caller looks the key up the general way).
[[gnu::always_inline]] inline const DsMapEntry* DsMap_PlainNumberEntry(const RValue* handle, const RValue* key) {
    const CDS_Map* map = Ds_PlainHandle(handle, REFID_DS_MAP, g_DsLookup.maps);
    // The map's first base is its look-up part (checked where CDS_Map is defined).
    return map ? DsMap_FindNumber(*reinterpret_cast<const DsMapLookUpPart*>(map), key) : nullptr;
}

// ds_map_find_value's: the value found when it is a number stored without
// marks (its whole kind word is the number's), else null.
[[gnu::always_inline]] inline const RValue* DsMap_PlainFoundNumber(const RValue* handle, const RValue* key) {
    const DsMapEntry* e = DsMap_PlainNumberEntry(handle, key);
    return e && e->value.kind == RVK_NUMBER ? &e->value : nullptr;
}
// The same over a call's arguments (args[0] the handle, args[1] the key).
[[gnu::always_inline]] inline const RValue* DsMap_PlainFoundNumber(const RValue* args) {
    return DsMap_PlainFoundNumber(&args[0], &args[1]);
}
