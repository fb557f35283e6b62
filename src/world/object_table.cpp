#include "world/object_table.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/recycled_blocks.h"
#include "core/owning_list.h"
#include "runner/command_line.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "value/instance.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"

int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = 0;
bool g_SomeObjectManaged = false;

namespace {

std::vector<CObject*> s_objects;  // by index; null for a hole
std::vector<CEvent*> s_events;    // every object event, shared between maps; freed with the table

constexpr float kDefaultFriction = 0.2f;

// Entries may share their tables, so the work of a load is not bounded by
// the chunk's size. Every point, event list and event of a well-formed file
// has a word of its own in the file: more than the file has words is refused.
uint64_t s_loadBudget = 0;
bool Spend(uint64_t items) {
    if (items > s_loadBudget) return false;
    s_loadBudget -= items;
    return true;
}

// The nodes of entries past the two an instance carries, recycled across
// frames: the own lists' and the recursive lists' apart, so that the nodes
// of a list made in a row lie in a row (the with-walks follow the recursive
// lists).
RecycledBlocks& Nodes(const ObjectInstanceList* list, const CObject* object) {
    static auto* own = new RecycledBlocks(sizeof(ObjectInstanceNode));        // never destroyed
    static auto* recursive = new RecycledBlocks(sizeof(ObjectInstanceNode));  // never destroyed
    return list == &object->instances ? *own : *recursive;
}

// The record's entry for the list: the first for an object's own list, the
// second for any list with descendants (the instance's own object's, the
// first such list it enters).
ObjectInstanceNode* CarriedNode(const CObject* object, const ObjectInstanceList* list, Instance* inst) {
    return &inst->m_ListNodes[list == &object->instances ? 0 : 1];
}

// An entry taken out of every list: the record's own is marked free, any
// other goes back to its blocks.
void Release(CObject* object, ObjectInstanceList* list, ObjectInstanceNode* node) {
    ObjectInstanceNode* carried = node->instance->m_ListNodes;
    if (node == carried || node == carried + 1) node->list = nullptr;
    else Nodes(list, object).Give(node);
}

// Takes a node out of its instance's chain of entries.
void LeaveInstanceChain(ObjectInstanceNode* node) {
    for (ObjectInstanceNode** link = &node->instance->m_pObjectNodes; *link; link = &(*link)->nextOfInstance) {
        if (*link != node) continue;
        *link = node->nextOfInstance;
        return;
    }
}

void FreeList(CObject* object, ObjectInstanceList* list) {
    for (ObjectInstanceNode* node = list->first; node;) {
        ObjectInstanceNode* next = node->next;
        LeaveInstanceChain(node);
        Release(object, list, node);
        node = next;
    }
    *list = ObjectInstanceList{};
}

void Append(CObject* object, ObjectInstanceList* list, Instance* inst) {
    ObjectInstanceNode* place = CarriedNode(object, list, inst);
    void* block = place->list ? Nodes(list, object).Take(false) : place;
    auto* node = new (block) ObjectInstanceNode{nullptr, list->last, inst, list, nullptr};
    ObjectInstanceNode** end = &inst->m_pObjectNodes;
    while (*end) end = &(*end)->nextOfInstance;
    *end = node;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    ++list->count;
}

// Takes out the instance's first entry in the list, if it has one: of its
// entries there the oldest, since entries are appended, so the first met in
// its chain (oldest first).
void RemoveFirst(CObject* object, ObjectInstanceList* list, Instance* inst) {
    ObjectInstanceNode** link = &inst->m_pObjectNodes;
    while (*link && (*link)->list != list) link = &(*link)->nextOfInstance;
    if (!*link) return;
    ObjectInstanceNode* node = *link;
    *link = node->nextOfInstance;
    (node->prev ? node->prev->next : list->first) = node->next;
    (node->next ? node->next->prev : list->last) = node->prev;
    --list->count;
    Release(object, list, node);
}

// Reads one OBJT entry at a file offset; false when any part of it lies
// outside the file.
bool LoadFromData(CObject* object, uint32_t at) {
    DataReader file(g_GameFileBase, g_GameFileSize);
    object->Clear();
    bool ok = true;
    const char* name = GameFile_Text(file.U32(at), &ok);
    const uint32_t sprite = file.U32(uint64_t{at} + 4);
    // Bits 28 to 30 clear: bit 31 is a marker on the index; otherwise the value is the index as stored.
    object->spriteIndex = static_cast<int32_t>((sprite & 0x70000000u) == 0 ? sprite & 0x7FFFFFFFu : sprite);
    const bool visible = file.U32(uint64_t{at} + 8) != 0;
    const bool managed = file.U32(uint64_t{at} + 12) != 0;
    const bool solid = file.U32(uint64_t{at} + 16) != 0;
    object->depth = file.I32(uint64_t{at} + 20);
    const bool persistent = file.U32(uint64_t{at} + 24) != 0;
    object->parentIndex = file.I32(uint64_t{at} + 28);
    object->maskIndex = file.I32(uint64_t{at} + 32);
    object->flags &= ~(OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT | OBJECT_MANAGED);
    object->flags |= (solid ? OBJECT_SOLID : 0) | (visible ? OBJECT_VISIBLE : 0) |
                     (persistent ? OBJECT_PERSISTENT : 0) | (managed ? OBJECT_MANAGED : 0);
    if (managed) g_SomeObjectManaged = true;
    object->SetName(name);

    uint64_t pos = uint64_t{at} + 36;
    const int32_t version = g_GameHeader.formatVersion;
    if (version >= 6) {
        object->usesPhysics = file.U32(pos) != 0;
        object->sensor = file.U32(pos + 4) != 0;
        object->physicsShape = file.I32(pos + 8);
        object->density = file.F32(pos + 12);
        object->restitution = file.F32(pos + 16);
        object->physicsGroup = file.I32(pos + 20);
        object->linearDamping = file.F32(pos + 24);
        object->angularDamping = file.F32(pos + 28);
        const uint32_t points = file.U32(pos + 32);
        pos += 36;
        if (version >= 9) {
            object->friction = file.F32(pos);
            object->awake = file.U32(pos + 4) != 0;
            object->kinematic = file.U32(pos + 8) != 0;
            pos += 12;
        } else {
            object->friction = kDefaultFriction;
            object->awake = true;
            object->kinematic = false;
        }
        if (!file.ok || !file.Table(pos, points, 8) || !Spend(points)) return false;
        if (points > 0) {
            object->physicsPoints = new float[uint64_t{points} * 2];
            file.Bytes(pos, object->physicsPoints, uint64_t{points} * 8);
            object->physicsPointCount = static_cast<int32_t>(points);
        }
        pos += uint64_t{points} * 8;
    }

    const uint32_t types = file.U32(pos);
    if (!ok || !file.ok || !file.Table(pos + 4, types, 4) || !Spend(types)) return false;
    for (uint32_t t = 0; t < types; ++t) {
        const uint32_t list = file.U32(pos + 4 + uint64_t{t} * 4);
        const uint32_t events = file.U32(list);
        if (!file.ok || !file.Table(uint64_t{list} + 4, events, 4) || !Spend(events)) return false;
        for (uint32_t e = 0; e < events; ++e) {
            const uint32_t entry = file.U32(uint64_t{list} + 4 + uint64_t{e} * 4);
            const int32_t subtype = file.I32(entry);
            if (!file.ok) return false;
            CEvent* event = Object_NewEvent(object);
            if (!event->Load(entry + 4)) return false;
            object->events.Insert(EventKey(static_cast<int32_t>(t), subtype), event);
        }
    }
    return true;
}

}  // namespace

// ---- CObject ---------------------------------------------------------------------------------

CObject::CObject(int32_t objectIndex) : index(objectIndex) {}

CObject::~CObject() {
    Clear();
    delete[] physicsPoints;
}

void CObject::Clear() {
    flags = OBJECT_VISIBLE | OBJECT_DEFAULT_BIT;
    spriteIndex = -1;
    depth = 0;
    parentIndex = -1;
    maskIndex = -1;
    parent = nullptr;
    SetName(nullptr);
    // Instances still pointing here must not reach back once the definition goes.
    for (ObjectInstanceNode* node = instances.first; node; node = node->next) {
        if (node->instance->m_pObject == this) node->instance->m_pObject = nullptr;
        if (node->instance->m_pPreviousObject == this) node->instance->m_pPreviousObject = nullptr;
    }
    FreeList(this, &instances);
    FreeList(this, &instancesRecursive);
    events.Clear();
}

void CObject::SetName(const char* text) {
    MemoryManager::Free(name);
    name = text && *text ? MemoryManager::StrDup(text) : nullptr;
}

// ---- the table -------------------------------------------------------------------------------

void Object_InitTable() {
    Object_FreeAll();
    g_SomeObjectManaged = false;
}

CObject* Object_Add(int32_t index) {
    if (index < 0) return nullptr;
    if (static_cast<size_t>(index) >= s_objects.size()) s_objects.resize(static_cast<size_t>(index) + 1, nullptr);
    delete s_objects[index];
    s_objects[index] = new CObject(index);
    return s_objects[index];
}

CObject* Object_AddInternal() {
    CObject* internal = Object_Add(g_ObjectCount);
    internal->SetName((std::string(kInternalObjectPrefix) + std::to_string(g_ObjectCount)).c_str());
    g_InternalObjectIndex = g_ObjectCount++;
    return internal;
}

CEvent* Object_NewEvent(CObject* object) {
    return OwningList_Append(s_events, object ? object->index : 0);
}

bool Object_LoadChunk(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    uint32_t count = 0;
    if (!in.Count("OBJT", &count)) return false;
    Object_InitTable();
    s_loadBudget = g_GameFileSize / 4;
    g_ObjectCount = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = in.U32(4 + uint64_t{i} * 4);
        if (at == 0) continue;
        if (!LoadFromData(Object_Add(static_cast<int32_t>(i)), at)) {
            GameFile_Refuse("OBJT entry %u at %u does not fit the file", i, at);
            Object_FreeAll();
            return false;
        }
    }
    Object_BuildCollisionData();
    Object_AddInternal();
    return true;
}

bool Object_Prepare() {
    g_StartupConsole->Output("Preparing %d objects:\n", g_ObjectCount);
    return true;
}

void Object_FreeAll() {
    for (CObject*& object : s_objects) {
        delete object;
        object = nullptr;
    }
    s_objects.clear();
    for (CEvent* event : s_events) delete event;
    s_events.clear();
    g_ObjectCount = 0;
    g_InternalObjectIndex = 0;
}

void Object_ResetAll() {
    for (CObject* object : s_objects) {
        if (!object) continue;
        FreeList(object, &object->instances);
        FreeList(object, &object->instancesRecursive);
    }
}

CObject* Object_Get(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < s_objects.size() ? s_objects[index] : nullptr;
}

bool Object_Exists(int32_t index) { return Object_Get(index) != nullptr; }

const char* Object_GetName(int32_t index) {
    const CObject* object = Object_Get(index);
    return object ? object->name : "<undefined>";
}

int32_t Object_FindByName(const char* text) {
    int32_t found = -1;
    if (!text) return -1;
    Object_ForEach([&](CObject* object) {
        if (found < 0 && object->name && strcmp(object->name, text) == 0) found = object->index;
    });
    return found;
}

int32_t Object_TableLength() { return static_cast<int32_t>(s_objects.size()); }

CEvent* Object_GetEvent(const CObject* object, int32_t type, int32_t subtype) {
    return object ? object->events.Find(EventKey(type, subtype)) : nullptr;
}

bool Object_HasEvent(const CObject* object, int32_t type, int32_t subtype) {
    return object && object->events.Contains(EventKey(type, subtype));
}

bool Object_InheritsFrom(const CObject* object, int32_t ancestorIndex) {
    if (!object) return false;
    // Parent cycles are cut at load; the bound only guards definitions made otherwise.
    int32_t steps = Object_TableLength();
    for (int32_t i = object->parentIndex; i >= 0 && steps-- >= 0;) {
        if (i == ancestorIndex) return true;
        const CObject* parent = Object_Get(i);
        if (!parent) return false;
        i = parent->parentIndex;
    }
    return false;
}

void Object_AddInstance(CObject* object, Instance* inst) {
    if (!object) return;
    Append(object, &object->instances, inst);
    for (CObject* o = object; o; o = o->parent) Append(o, &o->instancesRecursive, inst);
}

void Object_RemoveInstance(CObject* object, Instance* inst) {
    if (!object) return;
    RemoveFirst(object, &object->instances, inst);
    for (CObject* o = object; o; o = o->parent) RemoveFirst(o, &o->instancesRecursive, inst);
}
