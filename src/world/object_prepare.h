// What is derived from the object definitions once they are loaded, so that
// nothing walks a parent chain while the game runs: parent links and
// children maps (a parent index that would close a cycle is dropped, with a
// console line), events inherited from the nearest ancestor that has them
// (shared CEvents), Collision events carried into the other object's
// descendants, the collision flags and object pairs, and, when the game
// starts, the per-event lists of object indices that the frame's passes walk.
#pragma once

#include <cstdint>

class CObject;

// After the OBJT entries are read, before the internal object is added.
void Object_BuildCollisionData();

// The per-event object lists, then the collision flags and pairs.
void ObjectLists_Build();
// One event type's lists, subtypes 0 to last.
void ObjectLists_BuildForEvent(int32_t type, int32_t last);
void CreateColPairs();
void ObjectLists_Free();
// The ascending object indices whose maps hold (type, subtype) with code
// (any Alarm event counts); null and 0 outside the built lists.
const int32_t* ObjectLists_Get(int32_t type, int32_t subtype, int32_t* count);

// Whether the unordered pair of object indices is linked by a Collision
// event (filled only when some object is managed or uses physics, or the
// header's option bit 57 is set), and the number of pairs.
bool CollisionPairs_Contains(int32_t a, int32_t b);
int32_t CollisionPairs_Count();
// Every pair in set order: the smaller index, then the larger.
void CollisionPairs_ForEach(void (*visit)(int32_t low, int32_t high, void* context), void* context);

// Marks the object, and every descendant that is not yet marked either way,
// for adding its instances to the collision tree on demand.
void Object_MarkTreeOnDemand(CObject* object);
