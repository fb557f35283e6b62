// Object definitions (CObject) and the object table: what every instance of
// an object shares (sprite, mask, depth, parent, flags, physics settings) and
// the code of each event it handles, read from the OBJT chunk of the game
// data; the internal object added after them; the small queries other code
// asks of definitions; and the two instance lists of each definition (its
// own instances, and those of it and every descendant).
//
// The table is indexed by object index. "Bucket order" (the order of name
// lookups and id listings) visits indices b, b + 512, b + 1024, ... for each b
// from 0 to 511. Parent indices that would close a cycle are cut at load
// (object_prepare.h), so every walk up the parents ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/object_list_node.h"
#include "world/event_map.h"

class CEvent;
class Instance;

constexpr uint32_t OBJECT_SOLID = 0x1;
constexpr uint32_t OBJECT_VISIBLE = 0x2;
constexpr uint32_t OBJECT_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_COLLISION = 0x8;          // takes part in a Collision event, either side
constexpr uint32_t OBJECT_DEFAULT_BIT = 0x10;
constexpr uint32_t OBJECT_TREE_ON_DEMAND = 0x20;    // its instances enter the collision tree on demand
constexpr uint32_t OBJECT_COLLISIONS_PROPAGATED = 0x40;
constexpr uint32_t OBJECT_MANAGED = 0x80;

constexpr int32_t kObjectTableBuckets = 512;
constexpr const char* kInternalObjectPrefix = "__QBInternalObject__";

struct ObjectInstanceList {
    ObjectInstanceNode* first = nullptr;
    ObjectInstanceNode* last = nullptr;
    int32_t count = 0;
};

class CObject {
public:
    explicit CObject(int32_t index);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Back to the initial state (flags 0x12, sprite, parent and mask -1,
    // depth 0, no name, empty lists and event map); events are not deleted.
    void Clear();
    void SetName(const char* text);  // owned copy; null for null or empty

    char* name = nullptr;
    CObject* parent = nullptr;
    IntMap<CObject> children{4};
    EventMap events{8};
    float* physicsPoints = nullptr;  // point count pairs (x, y)
    bool usesPhysics = false, sensor = false, awake = false, kinematic = false;
    int32_t physicsShape = 0;
    int32_t physicsGroup = 0;
    float density = 0, restitution = 0, linearDamping = 0, angularDamping = 0, friction = 0;
    int32_t physicsPointCount = 0;
    ObjectInstanceList instances;           // its own instances
    ObjectInstanceList instancesRecursive;  // its own and every descendant's
    uint32_t flags = OBJECT_VISIBLE | OBJECT_DEFAULT_BIT;
    int32_t spriteIndex = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t maskIndex = -1;
    int32_t index;
};

extern int32_t g_ObjectCount;          // OBJT entries plus the internal object
extern int32_t g_InternalObjectIndex;
extern bool g_SomeObjectManaged;

// Empties the table; the count goes to 0.
void Object_InitTable();
// The OBJT chunk: every entry, parent links, inheritance and collision data,
// then the internal object. False (after a refusal line) when a count, an
// offset or a code index does not fit the file; the table is then empty.
bool Object_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
// "Preparing %d objects:" on the start-up console; true.
bool Object_Prepare();
// Destroys every definition and the events they own; the count goes to 0.
void Object_FreeAll();
// Empties both instance lists of every definition.
void Object_ResetAll();

// Adds a definition at the index (tests and the internal object), replacing
// any there; the table grows to hold it. The count is not changed.
CObject* Object_Add(int32_t index);
// The internal object after the loaded ones: index g_ObjectCount, counted.
CObject* Object_AddInternal();
// The CEvent a loaded or added object owns: kept until the table is freed.
CEvent* Object_NewEvent(CObject* object);

CObject* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
// The name (null when it has none), or "<undefined>" for no definition.
const char* Object_GetName(int32_t index);
int32_t Object_FindByName(const char* text);
// The table's length (highest index + 1).
int32_t Object_TableLength();
// Calls fn(object) for every definition in bucket order.
template <typename Fn>
void Object_ForEach(Fn&& fn) {
    const int32_t length = Object_TableLength();
    for (int32_t b = 0; b < kObjectTableBuckets; ++b)
        for (int32_t i = b; i < length; i += kObjectTableBuckets)
            if (CObject* object = Object_Get(i)) fn(object);
}
// Appends the index of every named definition not starting with the internal prefix, in bucket order.
template <typename List>
void Object_ListIds(List* list);

CEvent* Object_GetEvent(const CObject* object, int32_t type, int32_t subtype);
bool Object_HasEvent(const CObject* object, int32_t type, int32_t subtype);
// True when ancestorIndex is reached by following the parent indices; the
// object is not its own ancestor.
bool Object_InheritsFrom(const CObject* object, int32_t ancestorIndex);

void Object_AddInstance(CObject* object, Instance* inst);
void Object_RemoveInstance(CObject* object, Instance* inst);

template <typename List>
void Object_ListIds(List* list) {
    Object_ForEach([list](CObject* object) {
        if (object->name && strncmp(object->name, kInternalObjectPrefix, strlen(kInternalObjectPrefix)) != 0)
            list->push_back(object->index);
    });
}
