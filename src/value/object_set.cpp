#include "value/object_set.h"

#include "core/fault.h"
#include "core/robin_hood.h"
#include "value/script_object.h"

// Entries moved between tables by every set (the game thread's sets only).
int64_t g_ObjectSetEntriesMoved = 0;

namespace {

// A pointer whose hash would be the empty marker is kept under hash 1.
int32_t KeyHash(uint64_t key) {
    auto h = static_cast<int32_t>(Hash_Pointer(reinterpret_cast<const void*>(key)) & kHashMask31);
    return h == 0 ? 1 : h;
}

bool SameKey(const ObjectSetEntry& a, const ObjectSetEntry& b) { return a.key == b.key; }

void Notify(ObjectSet* set, ObjectSetEntry* e) {
    if (set->onEntry) set->onEntry(e);
}

template <typename Table>
int32_t FindKey(const Table* t, int32_t hash, uint64_t key) {
    return robin_hood::Find(t, hash, [key](const ObjectSetEntry& e) { return e.key == key; });
}

bool Growing(const ObjectSet* set) { return set->outgrown.entries != nullptr; }

// Entries in the current table (the count covers both).
int32_t CurrentCount(const ObjectSet* set) { return set->count - set->outgrown.count; }

void DropOutgrown(ObjectSet* set) {
    MEM_FREE(set->outgrown.entries);
    set->outgrown = {};
    set->moveCursor = 0;
}

// Removes the outgrown table's entry at i; the set's count follows, and the
// table goes once it is empty.
void RemoveOutgrownAt(ObjectSet* set, int32_t i) {
    robin_hood::RemoveAt(&set->outgrown, i);
    --set->count;
    if (set->outgrown.count == 0) DropOutgrown(set);
}

// Moves entries out of the outgrown table from the cursor on, passing over
// `positions` positions at most. A removal pulls the rest of its run back
// by one, so the positions behind the cursor stay empty and the table is
// empty once the cursor has passed its end.
void MoveEntries(ObjectSet* set, int32_t positions) {
    int32_t moved = 0;
    while (positions-- > 0 && Growing(set) && set->moveCursor < set->outgrown.capacity) {
        const ObjectSetEntry e = set->outgrown.entries[set->moveCursor];
        if (e.hash == 0) {
            ++set->moveCursor;
            continue;
        }
        RemoveOutgrownAt(set, set->moveCursor);
        robin_hood::Place(set, e, SameKey, [](ObjectSetEntry*) {});
        ++moved;
    }
    g_ObjectSetEntriesMoved += moved;
}

// Doubles the current table: a small one at once, a larger one by moving
// the entries of the one it outgrew from then on. Without the storage the
// set stays as it is while it has room.
void Grow(ObjectSet* set) {
    if (Growing(set)) MoveEntries(set, set->outgrown.capacity * 2);  // ended long before by the rate
    if (set->capacity <= kObjectSetWholeGrowthCapacity) {
        const int32_t count = set->count;
        if (robin_hood::Rehash(set, set->capacity * 2, SameKey, [](ObjectSetEntry*) {}))
            g_ObjectSetEntriesMoved += count;
        else if (set->count + 1 >= set->capacity)
            WF_FATAL("out of memory: a full table could not grow");
        return;
    }
    ObjectSetEntry* fresh = robin_hood::NewEntries<ObjectSetEntry>(set->capacity * 2);
    if (!fresh) {
        if (set->count + 1 >= set->capacity) WF_FATAL("out of memory: a full table could not grow");
        return;
    }
    set->outgrown = {set->capacity, set->count, set->mask, set->growThreshold, set->entries};
    set->moveCursor = 0;
    set->entries = fresh;
    set->capacity *= 2;
    set->mask = set->capacity - 1;
    set->growThreshold = robin_hood::GrowThreshold(set->capacity);
}

void ShrinkTo(ObjectSet* set, int32_t capacity) {
    if (capacity >= set->capacity || Growing(set)) return;
    g_ObjectSetEntriesMoved += set->count;
    robin_hood::Rehash(set, capacity, SameKey, [set](ObjectSetEntry* e) { Notify(set, e); });
}

}  // namespace

ObjectSet* ObjectSet_Create(int32_t capacity, ObjectSetCallback onEntry) {
    auto* set = static_cast<ObjectSet*>(MEM_ALLOC(sizeof(ObjectSet)));
    try {
        robin_hood::Allocate(set, capacity);
    } catch (...) {
        MEM_FREE(set);  // its entries were refused
        throw;
    }
    set->onEntry = onEntry;
    set->outgrown = {};
    set->moveCursor = 0;
    set->lastPlaced = 0;
    return set;
}

void ObjectSet_Destroy(ObjectSet* set) {
    if (!set) return;
    MEM_FREE(set->outgrown.entries);
    MEM_FREE(set->entries);
    MEM_FREE(set);
}

void ObjectSet_Insert(ObjectSet* set, uint64_t key, ScriptObject* obj) {
    ObjectSetEntry item{obj, key, KeyHash(key)};
    if (Growing(set)) {
        MoveEntries(set, kObjectSetMovesPerInsert);
        if (Growing(set)) {
            // An entry of the same key left in the outgrown table is replaced
            // by the new one in the current table.
            if (int32_t i = FindKey(&set->outgrown, item.hash, key); i >= 0) {
                Notify(set, &set->outgrown.entries[i]);
                RemoveOutgrownAt(set, i);
            }
        }
    }
    if (set->lastPlaced < set->capacity) {
        ObjectSetEntry& last = set->entries[set->lastPlaced];
        if (last.hash == item.hash && last.key == key) {
            Notify(set, &last);
            last = item;
            return;
        }
    }
    if (CurrentCount(set) > set->growThreshold) Grow(set);
    set->lastPlaced = robin_hood::Place(set, item, SameKey, [set](ObjectSetEntry* e) { Notify(set, e); });
}

int32_t ObjectSet_MostMovedByNextInsert(const ObjectSet* set) {
    if (Growing(set)) return kObjectSetMovesPerInsert;
    if (set->count <= set->growThreshold) return 0;
    return set->capacity <= kObjectSetWholeGrowthCapacity ? set->count : 0;
}

bool ObjectSet_Remove(ObjectSet* set, uint64_t key) {
    if (set->count == 0) return false;
    const int32_t hash = KeyHash(key);
    if (int32_t i = FindKey(set, hash, key); i >= 0) {
        Notify(set, &set->entries[i]);
        robin_hood::RemoveAt(set, i);
        return true;
    }
    if (!Growing(set)) return false;
    int32_t i = FindKey(&set->outgrown, hash, key);
    if (i < 0) return false;
    Notify(set, &set->outgrown.entries[i]);
    RemoveOutgrownAt(set, i);
    return true;
}

namespace {
// The entry of the key in either table, or null.
ObjectSetEntry* FindEntry(const ObjectSet* set, uint64_t key) {
    const int32_t hash = KeyHash(key);
    if (int32_t i = FindKey(set, hash, key); i >= 0) return &set->entries[i];
    if (!Growing(set)) return nullptr;
    int32_t i = FindKey(&set->outgrown, hash, key);
    return i >= 0 ? &set->outgrown.entries[i] : nullptr;
}
}  // namespace

bool ObjectSet_Contains(const ObjectSet* set, uint64_t key) {
    const ObjectSetEntry* e = FindEntry(set, key);
    return e && e->object;
}

void ObjectSet_Detach(ObjectSet* set, uint64_t key) {
    if (ObjectSetEntry* e = FindEntry(set, key)) e->object = nullptr;
}

void ObjectSet_RemoveAt(ObjectSet* set, int32_t position) {
    if (position < set->capacity) {
        Notify(set, &set->entries[position]);
        robin_hood::RemoveAt(set, position);
        return;
    }
    const int32_t i = position - set->capacity;
    Notify(set, &set->outgrown.entries[i]);
    RemoveOutgrownAt(set, i);
}

void ObjectSet_Clear(ObjectSet* set) {
    for (int32_t i = 0; i < set->capacity; ++i) {
        if (set->entries[i].hash <= 0) continue;
        Notify(set, &set->entries[i]);
        set->entries[i] = {};
    }
    for (int32_t i = 0; i < set->outgrown.capacity; ++i)
        if (set->outgrown.entries[i].hash > 0) Notify(set, &set->outgrown.entries[i]);
    if (Growing(set)) DropOutgrown(set);
    set->count = 0;
}

void ObjectSet_AddObject(ObjectSet* set, int32_t generation, ScriptObject* obj) {
    if (!obj) return;
    obj->m_Flags |= ObjectSet_GenerationFlag(generation);
    ObjectSet_Insert(set, reinterpret_cast<uint64_t>(obj), obj);
}

void ObjectSet_RemoveObject(ObjectSet* set, ScriptObject* obj) {
    if (obj) ObjectSet_Remove(set, reinterpret_cast<uint64_t>(obj));
}

void ObjectSet_Shrink(ObjectSet* set) { ObjectSet_ShrinkToHold(set, set->count); }

void ObjectSet_ShrinkToHold(ObjectSet* set, int32_t n) {
    ShrinkTo(set, robin_hood::ShrinkCapacity(n > set->count ? n : set->count, 9.0f, 7));
}

void GCGeneration_ShrinkSet(ObjectSet* set) { ShrinkTo(set, robin_hood::ShrinkCapacity(set->count, 17.0f, 15)); }
