#include "value/object_set.h"

#include "core/robin_hood.h"
#include "value/script_object.h"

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

void ShrinkTo(ObjectSet* set, int32_t capacity) {
    if (capacity >= set->capacity) return;
    robin_hood::Rehash(set, capacity, SameKey, [set](ObjectSetEntry* e) { Notify(set, e); });
}

}  // namespace

ObjectSet* ObjectSet_Create(int32_t capacity, ObjectSetCallback onEntry) {
    auto* set = static_cast<ObjectSet*>(MEM_ALLOC(sizeof(ObjectSet)));
    robin_hood::Allocate(set, capacity);
    set->onEntry = onEntry;
    return set;
}

void ObjectSet_Destroy(ObjectSet* set) {
    if (!set) return;
    MEM_FREE(set->entries);
    MEM_FREE(set);
}

void ObjectSet_Insert(ObjectSet* set, uint64_t key, ScriptObject* obj) {
    ObjectSetEntry item{obj, key, KeyHash(key)};
    robin_hood::Insert(set, item, SameKey, [set](ObjectSetEntry* e) { Notify(set, e); });
}

bool ObjectSet_Remove(ObjectSet* set, uint64_t key) {
    int32_t i = robin_hood::Find(set, KeyHash(key), [key](const ObjectSetEntry& e) { return e.key == key; });
    if (i < 0) return false;
    Notify(set, &set->entries[i]);
    robin_hood::RemoveAt(set, i);
    return true;
}

bool ObjectSet_Contains(const ObjectSet* set, uint64_t key) {
    int32_t i = robin_hood::Find(set, KeyHash(key), [key](const ObjectSetEntry& e) { return e.key == key; });
    return i >= 0 && set->entries[i].object;
}

void ObjectSet_Detach(ObjectSet* set, uint64_t key) {
    int32_t i = robin_hood::Find(set, KeyHash(key), [key](const ObjectSetEntry& e) { return e.key == key; });
    if (i >= 0) set->entries[i].object = nullptr;
}

void ObjectSet_RemoveAt(ObjectSet* set, int32_t position) {
    Notify(set, &set->entries[position]);
    robin_hood::RemoveAt(set, position);
}

void ObjectSet_Clear(ObjectSet* set) {
    for (int32_t i = 0; i < set->capacity; ++i) {
        if (set->entries[i].hash <= 0) continue;
        Notify(set, &set->entries[i]);
        set->entries[i] = {};
    }
    set->count = 0;
}

void ObjectSet_AddObject(ObjectSet* set, ScriptObject* obj) {
    if (!obj) return;
    obj->m_Flags |= OBJFLAG_IN_SET;
    ObjectSet_Insert(set, reinterpret_cast<uint64_t>(obj), obj);
}

void ObjectSet_RemoveObject(ObjectSet* set, ScriptObject* obj) {
    if (obj) ObjectSet_Remove(set, reinterpret_cast<uint64_t>(obj));
}

void ObjectSet_Shrink(ObjectSet* set) { ShrinkTo(set, robin_hood::ShrinkCapacity(set->count, 9.0f, 7)); }

void GCGeneration_ShrinkSet(ObjectSet* set) { ShrinkTo(set, robin_hood::ShrinkCapacity(set->count, 17.0f, 15)); }
