// What a look-up of a ds_map reads, laid out where the interpreter can read
// it too: the handle tables' layout, the map's entries and nodes, the dense
// part that finds whole-number keys by value, and the state every look-up
// shares (the lock "DsMutex", the map table and whether equal bytes are equal
// keys). The data subsystem owns all of it: it makes, fills and changes the
// maps and tables; the interpreter's look-up forms only read them, under the
// lock, through the inline functions below, which the map's own built-ins
// run as their common case too.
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

// The dense part of a map: the chain heads of the whole-number keys 0 ..
// m_DenseSize - 1, by value. CDS_Map's first base, so a map's address is its
// dense part's.
struct DsMapDensePart {
    DsMapNode** m_pDense = nullptr;
    uint32_t m_DenseSize = 0;
};

// The state every map look-up reads besides the map.
struct DsLookupState {
    BiasedMutex lock;                // "DsMutex", around every map and list call
    DsTable<CDS_Map> maps;           // the ds_map handles' table
    bool equalBytesMatch = true;     // equal key bytes are equal keys (false while the precision is NaN)
};
extern DsLookupState g_DsLookup;

// A number key held in the dense part is found at once when the first entry
// of its head's chain was stored as the same number; any other head (a key of
// another kind with the same bytes, added before it) goes the general way,
// which gives the same first match. The entry, or null (the key may still be
// in the map).
[[gnu::always_inline]] inline DsMapEntry* DsMap_FindDense(const DsMapDensePart& dense, const RValue* key) {
    if (RValue_Kind(key) != RVK_NUMBER) return nullptr;
    const double d = key->real;
    // The position truncated; a negative, NaN or too large number gives
    // one past every dense size. A fraction or -0 reaches a head whose key
    // bytes differ from its own.
#if defined(__x86_64__)
    const auto at = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(d)));
#else
    const uint64_t at =
        d >= 0.0 && d < static_cast<double>(dense.m_DenseSize) ? static_cast<uint64_t>(d) : UINT64_MAX;
#endif
    if (at >= dense.m_DenseSize) return nullptr;
    DsMapNode* head = dense.m_pDense[at];
    // Equal bytes are equal keys unless the precision is NaN (then nothing is equal).
    if (head && RValue_Kind(&head->entry.key) == RVK_NUMBER &&
        std::bit_cast<uint64_t>(head->entry.key.real) == std::bit_cast<uint64_t>(d) && g_DsLookup.equalBytesMatch)
        return &head->entry;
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

// ---- the game thread's look-up of a whole-number key ------------------------------

// The common case of a look-up by a map's built-ins and the interpreter's
// forms of them, under the lock and with no call on its way: args[0] a plain
// map handle and args[1] a number key found in the dense part. The entry, or
// null for any other case (then the caller looks the key up the general way).
[[gnu::always_inline]] inline const DsMapEntry* DsMap_PlainDenseEntry(const RValue* handle, const RValue* key) {
    const CDS_Map* map = Ds_PlainHandle(handle, REFID_DS_MAP, g_DsLookup.maps);
    // The map's first base is its dense part (checked where CDS_Map is defined).
    return map ? DsMap_FindDense(*reinterpret_cast<const DsMapDensePart*>(map), key) : nullptr;
}

// ds_map_find_value's: the value found when it is a number stored without
// marks (its whole kind word is the number's), else null.
[[gnu::always_inline]] inline const RValue* DsMap_PlainDenseNumber(const RValue* handle, const RValue* key) {
    const DsMapEntry* e = DsMap_PlainDenseEntry(handle, key);
    return e && e->value.kind == RVK_NUMBER ? &e->value : nullptr;
}
// The same over a call's arguments (args[0] the handle, args[1] the key).
[[gnu::always_inline]] inline const RValue* DsMap_PlainDenseNumber(const RValue* args) {
    return DsMap_PlainDenseNumber(&args[0], &args[1]);
}
