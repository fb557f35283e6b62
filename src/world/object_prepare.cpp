/*
 * Derives lookup structures from the loaded object table in two stages. Object_BuildCollisionData
 * links parents first, since inheritance and the spreading of Collision events both follow those
 * links, and leaves its results in the objects' event maps. ObjectLists_Build later reads those
 * maps, so an inherited or spread event counts like the object's own. Collision events end up as
 * flags and unordered index pairs instead of per-subtype lists. Lists and pairs live in file-level
 * tables that the query functions read until ObjectLists_Free empties them.
 */
#include "world/object_prepare.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/timing.h"
#include "runner/game_header.h"
#include "world/event_dispatch.h"
#include "world/object_table.h"

namespace {

constexpr int32_t kListSubtypes = 256;
constexpr int32_t kParentIndexLimit = 100000;
constexpr uint64_t kOptionCollisionPairs = 1ull << 57;

std::vector<int32_t> s_lists[kEventTypeCount][kListSubtypes];
std::unordered_set<uint64_t> s_collisionPairs;

// A map key holds the event type in its upper 32 bits and the subtype in its lower 32; for a
// Collision event the subtype is the other object's index.
bool IsCollisionKey(uint64_t key) { return (key >> 32) == static_cast<uint64_t>(EV_COLLISION); }
int32_t KeySubtype(uint64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

// The larger index goes in the upper half, so the order of the arguments does not matter: (3, 7)
// and (7, 3) both give 7 << 32 | 3.
uint64_t PairKey(int32_t a, int32_t b) {
    const auto hi = static_cast<uint32_t>(std::max(a, b)), lo = static_cast<uint32_t>(std::min(a, b));
    return (uint64_t{hi} << 32) | lo;
}

// Step 1: parent pointers and children maps. Links already made form a
// forest, so the walk up from the parent ends; reaching the object itself
// means this link would close a cycle.
void LinkParents() {
    // The last link visited in a cycle is the one lost. With 1 naming 2 as parent and 2 naming 1,
    // object 1 is linked first; for object 2 the walk goes 1, then 2, and stops. An object naming
    // itself is caught at the first step.
    Object_ForEach([](CObject* object) {
        const int32_t p = object->parentIndex;
        CObject* parent = p >= 0 && p < kParentIndexLimit ? Object_Get(p) : nullptr;
        if (!parent) return;
        for (const CObject* a = parent; a; a = a->parent) {
            if (a != object) continue;
            g_ReleaseConsole->Output("Object %s (%d): parent %d would make a cycle of parents; the link is dropped\n",
                                     object->name ? object->name : "<unnamed>", object->index, p);
            // The index is cleared as well as the pointer left null, so that walks by index, such
            // as Object_InheritsFrom, agree with walks by pointer.
            object->parentIndex = -1;
            return;
        }
        object->parent = parent;
        parent->children.Insert(object->index, object);
    });
}

// Step 3: every event an object lacks comes from its nearest ancestor that has it.
void InheritEvents() {
    // Visiting order does not matter: an ancestor that has already inherited holds just what the
    // walk would find further up, and the nearest one is met first.
    Object_ForEach([](CObject* object) {
        for (const CObject* ancestor = object->parent; ancestor; ancestor = ancestor->parent) {
            ancestor->events.ForEach([object](uint64_t key, CEvent* event) {
                if (!object->events.Contains(key)) object->events.Insert(key, event);
            });
        }
    });
}

// Step 4 for one object whose parent has been done.
void PropagateOne(CObject* object) {
    // Collected before anything is inserted, so the map is not changed while ForEach walks it.
    std::vector<std::pair<CEvent*, CObject*>> gathered;
    object->events.ForEach([&](uint64_t key, CEvent* event) {
        if (!IsCollisionKey(key)) return;
        CObject* other = Object_Get(KeySubtype(key));
        if (other && other->children.count > 0) gathered.emplace_back(event, other);
    });
    std::vector<CObject*> pending;
    for (const auto& [event, other] : gathered) {
        pending.clear();
        other->children.ForEach([&](int32_t, CObject* child) { pending.push_back(child); });
        while (!pending.empty()) {
            CObject* child = pending.back();
            pending.pop_back();
            const uint64_t key = EventKey(EV_COLLISION, child->index);
            if (object->events.Contains(key)) continue;  // a nearer Collision event holds for it and below
            object->events.Insert(key, event);
            child->children.ForEach([&](int32_t, CObject* grandchild) { pending.push_back(grandchild); });
        }
    }
    // InheritEvents has already copied the parent's original events; this brings down the ones
    // spread into the parent's map since. The object's own walk above comes first, so its entries
    // win.
    if (const CObject* parent = object->parent) {
        parent->events.ForEach([object](uint64_t key, CEvent* event) {
            if (IsCollisionKey(key) && Object_Exists(KeySubtype(key)) && !object->events.Contains(key))
                object->events.Insert(key, event);
        });
    }
    object->flags |= OBJECT_COLLISIONS_PROPAGATED;
}

// Parents first, without recursion: a long parent chain must not exhaust the stack.
void PropagateCollisions(CObject* object) {
    std::vector<CObject*> chain;
    // The climb can stop at the first flagged ancestor because parents are done before children,
    // so those above it are done too.
    for (CObject* o = object; o && !(o->flags & OBJECT_COLLISIONS_PROPAGATED); o = o->parent) chain.push_back(o);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) PropagateOne(*it);
}

}  // namespace

void Object_BuildCollisionData() {
    LinkParents();
    const int64_t start = Timing_Time();
    InheritEvents();
    Object_ForEach(PropagateCollisions);
    g_ReleaseConsole->Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Time() - start));
}

void ObjectLists_BuildForEvent(int32_t type, int32_t last) {
    if (type < 0 || type >= kEventTypeCount) return;
    // Clears the type's full row, so subtypes above last end up empty; a last beyond 255 is cut to
    // the table.
    for (std::vector<int32_t>& list : s_lists[type]) list.clear();
    for (int32_t s = 0; s <= last && s < kListSubtypes; ++s) {
        for (int32_t i = 0; i < g_ObjectCount; ++i) {
            const CEvent* event = Object_GetEvent(Object_Get(i), type, s);
            if (event && (type == EV_ALARM || event->code)) s_lists[type][s].push_back(i);
        }
    }
}

void ObjectLists_Build() {
    // The keyboard passes walk keys 8 to 255, so the key lists reach 255.
    constexpr int32_t kLastKey = 255;
    ObjectLists_BuildForEvent(EV_CREATE, 0);
    ObjectLists_BuildForEvent(EV_DESTROY, 0);
    ObjectLists_BuildForEvent(EV_ALARM, 12);
    ObjectLists_BuildForEvent(EV_STEP, 16);
    // Collision subtypes are object indices, not a small fixed range, so this row stays empty and
    // CreateColPairs covers them.
    for (std::vector<int32_t>& list : s_lists[EV_COLLISION]) list.clear();
    ObjectLists_BuildForEvent(EV_KEYBOARD, kLastKey);
    ObjectLists_BuildForEvent(EV_MOUSE, 128);
    ObjectLists_BuildForEvent(EV_OTHER, 128);
    ObjectLists_BuildForEvent(EV_DRAW, 77);
    ObjectLists_BuildForEvent(EV_KEYPRESS, kLastKey);
    ObjectLists_BuildForEvent(EV_KEYRELEASE, kLastKey);
    ObjectLists_BuildForEvent(EV_GESTURE, 128);
    ObjectLists_BuildForEvent(EV_PRECREATE, 0);
    CreateColPairs();
}

void CreateColPairs() {
    const int64_t start = Timing_Time();
    int32_t owners = 0;
    if (g_ObjectCount > 0) {
        bool physics = false;
        Object_ForEach([&physics](CObject* object) { physics = physics || object->usesPhysics; });
        // The flags below are set in either case; this decides only whether pairs are stored and
        // owners counted.
        const bool pairs = g_SomeObjectManaged || physics || (g_GameHeader.optionMask & kOptionCollisionPairs) != 0;
        for (int32_t i = 0; i < g_ObjectCount; ++i) {
            CObject* object = Object_Get(i);
            if (!object) continue;
            bool owns = false;
            object->events.ForEach([&](uint64_t key, CEvent*) {
                if (!IsCollisionKey(key)) return;
                owns = true;
                object->flags |= OBJECT_COLLISION;
                const int32_t otherIndex = KeySubtype(key);
                CObject* other = Object_Get(otherIndex);
                if (!other) return;
                other->flags |= OBJECT_COLLISION;
                if (pairs) s_collisionPairs.insert(PairKey(i, otherIndex));
            });
            if (pairs && owns) ++owners;
        }
    }
    const int64_t micros = Timing_Time() - start;
    // The seconds are cut to whole milliseconds first: 1234567 microseconds print as 1.234000.
    g_ReleaseConsole->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size "
        "%d\n",
        static_cast<double>(micros / 1000) / 1000.0, static_cast<long long>(micros), g_ObjectCount, 0, owners, 0,
        static_cast<int32_t>(s_collisionPairs.size()));
}

void ObjectLists_Free() {
    for (auto& type : s_lists)
        for (std::vector<int32_t>& list : type) std::vector<int32_t>().swap(list);
    s_collisionPairs.clear();
}

const int32_t* ObjectLists_Get(int32_t type, int32_t subtype, int32_t* count) {
    if (type < 0 || type >= kEventTypeCount || subtype < 0 || subtype >= kListSubtypes) {
        *count = 0;
        return nullptr;
    }
    const std::vector<int32_t>& list = s_lists[type][subtype];
    *count = static_cast<int32_t>(list.size());
    // The pointer holds until the list is rebuilt or freed. For an empty list it may or may not be
    // null, so go by the count.
    return list.data();
}

bool CollisionPairs_Contains(int32_t a, int32_t b) { return s_collisionPairs.count(PairKey(a, b)) != 0; }
int32_t CollisionPairs_Count() { return static_cast<int32_t>(s_collisionPairs.size()); }
void CollisionPairs_ForEach(void (*visit)(int32_t low, int32_t high, void* context), void* context) {
    for (uint64_t key : s_collisionPairs)
        visit(static_cast<int32_t>(key & 0xFFFFFFFFu), static_cast<int32_t>(key >> 32), context);
}

void Object_MarkTreeOnDemand(CObject* object) {
    constexpr uint32_t kMarked = OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND;
    if (!object || (object->flags & kMarked)) return;
    std::vector<CObject*> pending{object};
    while (!pending.empty()) {
        CObject* o = pending.back();
        pending.pop_back();
        o->flags |= OBJECT_TREE_ON_DEMAND;
        // A child already marked is not entered, so the walk leaves whatever lies below it as it
        // is.
        o->children.ForEach([&pending](int32_t, CObject* child) {
            if (!(child->flags & kMarked)) pending.push_back(child);
        });
    }
}
