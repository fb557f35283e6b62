// The small hash functions shared by the engine's hash maps, and ObjectSet:
// the pointer-keyed Robin Hood set of the collector's generation sets and the
// object container. A large set grows in pieces: it keeps the table it
// outgrew beside the doubled one and moves a few entries out of it on every
// insert, so that no insert moves more than kObjectSetMovesPerInsert entries,
// however large the set; a small one doubles at once, which costs less than
// keeping two tables for a few thousand entries.
#pragma once

#include <cstdint>

class ScriptObject;

// All results are 32-bit with unsigned wrap-around.
inline uint32_t Hash_Pointer(const void* p) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 6) * 7 + 1);
}
inline uint32_t Hash_Int(uint32_t key) { return key * 0x9E3779B1u + 1; }
inline uint32_t Hash_MixKey64(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1;
}
inline bool Hash_CompareInt(int32_t a, int32_t b) { return a == b; }
inline bool Hash_ComparePointer(const void* a, const void* b) { return a == b; }

// Maps that store a hash keep it masked to 31 bits and reserve 0 for "empty".
constexpr uint32_t kHashMask31 = 0x7FFFFFFF;

struct ObjectSetEntry {
    ScriptObject* object;
    uint64_t key;   // the object's address
    int32_t hash;   // 0: empty
};

// Called with an entry when it is replaced or removed.
using ObjectSetCallback = void (*)(ObjectSetEntry* entry);

// One Robin Hood table (core/robin_hood.h).
struct ObjectSetTable {
    int32_t capacity;
    int32_t count;
    int32_t mask;
    int32_t growThreshold;
    ObjectSetEntry* entries;
};

struct ObjectSet {
    int32_t capacity;  // of the current table: a power of two
    int32_t count;     // entries in both tables
    int32_t mask;
    int32_t growThreshold;  // trunc(capacity x 0.6)
    ObjectSetEntry* entries;
    ObjectSetCallback onEntry;  // may be null
    // The table the set is growing out of (entries null when none): its
    // entries move to the current table from the cursor on, a few at each
    // insert; a key lives in one of the two tables.
    ObjectSetTable outgrown;
    int32_t moveCursor;
    // Where the last insert put its entry in the current table: an old
    // holder that the write barrier enters again and again finds its entry
    // there without a probe. Checked against the key before use.
    int32_t lastPlaced;
};

// Table positions an insert passes over at most while the set grows (each
// moves an entry or passes an empty position): the move of a table that
// passed its threshold ends long before the doubled one reaches its own.
constexpr int32_t kObjectSetMovesPerInsert = 8;
// Capacity up to which a table doubles in one piece (2,457 entries moved at
// most, within a cache's reach).
constexpr int32_t kObjectSetWholeGrowthCapacity = 4096;

// The object flags that name the generation sets that may hold an object:
// generation k's set is bit k of OBJFLAG_IN_SET. A flag is set as the object
// enters the set and stays after it leaves, so a removal probes only the sets
// named (a stale flag costs a probe, never a missed entry).
constexpr int32_t kObjectSetGenerationFlags = 5;
constexpr uint32_t OBJFLAG_IN_SET = 0x1F00;
constexpr uint32_t ObjectSet_GenerationFlag(int32_t generation) { return 0x100u << generation; }
// The object entered the generation sets as the object container's (its
// holder) and through no other holder since: leaving the container, it
// leaves the sets too (GC_ForgetContainerEntry).
constexpr uint32_t OBJFLAG_CONTAINER_ENTRY = 0x20;

// capacity: a power of two, at least 2.
ObjectSet* ObjectSet_Create(int32_t capacity, ObjectSetCallback onEntry);
void ObjectSet_Destroy(ObjectSet* set);

void ObjectSet_Insert(ObjectSet* set, uint64_t key, ScriptObject* obj);
// Entries the next insert may move between tables at most.
int32_t ObjectSet_MostMovedByNextInsert(const ObjectSet* set);
// Backward-shift deletion; a missing key changes nothing. True when removed.
bool ObjectSet_Remove(ObjectSet* set, uint64_t key);
bool ObjectSet_Contains(const ObjectSet* set, uint64_t key);
// Empties the key's entry in place (its object becomes null) without moving
// any other entry, so that a walk by position in progress meets every entry
// it has not reached yet; the entry reads as absent (ObjectSet_Contains,
// ObjectSet_ForEach) and is dropped by the walk (ObjectSet_RemoveAt), by a
// removal of the key or taken over by a later insert of it.
void ObjectSet_Detach(ObjectSet* set, uint64_t key);
// Positions of a walk by position: the current table's, then the outgrown
// table's. Nothing moves between tables but by an insert, so a walk over a
// set that takes no inserts meets every entry once.
inline int32_t ObjectSet_Positions(const ObjectSet* set) {
    return set->capacity + (set->outgrown.entries ? set->outgrown.capacity : 0);
}
inline const ObjectSetEntry& ObjectSet_EntryAt(const ObjectSet* set, int32_t position) {
    return position < set->capacity ? set->entries[position] : set->outgrown.entries[position - set->capacity];
}
// Removes the entry at a position: the entries after it in its run move back
// by one, so a walk by position visits the position again.
void ObjectSet_RemoveAt(ObjectSet* set, int32_t position);
// Calls the entry callback for every entry and empties the set, keeping its capacity.
void ObjectSet_Clear(ObjectSet* set);

// The object's home position in the current table: where an insert of it
// starts probing (to prefetch).
inline const ObjectSetEntry* ObjectSet_HomeEntry(const ObjectSet* set, const void* obj) {
    return &set->entries[Hash_Pointer(obj) & kHashMask31 & set->mask];
}

// Enters the object in generation `generation`'s set: sets its flag of that
// generation and inserts it keyed by its address; nothing for null.
void ObjectSet_AddObject(ObjectSet* set, int32_t generation, ScriptObject* obj);
void ObjectSet_RemoveObject(ObjectSet* set, ScriptObject* obj);

// Shrinks to the smallest power of two holding count x 1.6666666 entries, at
// least 8; nothing when that is not smaller than the capacity, or while the
// set is growing.
void ObjectSet_Shrink(ObjectSet* set);
// The same for room for n entries (at least the count).
void ObjectSet_ShrinkToHold(ObjectSet* set, int32_t n);
// The generation sets' twin: at least 16.
void GCGeneration_ShrinkSet(ObjectSet* set);

// Entries moved from one table to another so far, by every set (growth in
// pieces and shrinks): the work no caller's clock can interrupt. Read on
// every unit of the collector's work, so inline.
extern int64_t g_ObjectSetEntriesMoved;
inline int64_t ObjectSet_EntriesMoved() { return g_ObjectSetEntriesMoved; }

// Visits every used entry in position order (detached entries aside).
template <typename Fn>
void ObjectSet_ForEach(const ObjectSet* set, Fn&& fn) {
    const int32_t positions = ObjectSet_Positions(set);
    for (int32_t i = 0; i < positions; ++i) {
        const ObjectSetEntry& e = ObjectSet_EntryAt(set, i);
        if (e.hash > 0 && e.object) fn(e.object);
    }
}
