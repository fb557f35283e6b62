// The object container (object kind 7): the one set of objects that native
// code keeps alive (room instances, class prototypes, shared prototypes,
// native-resource structs). It exists from the game data's load until the
// game ends; before that, adding and removing do nothing.
#pragma once

#include <cstdint>

#include "core/decaying_peak.h"
#include "value/script_object.h"

struct ObjectSet;

class ObjectContainer : public ScriptObject {
public:
    explicit ObjectContainer(uint32_t slotCount);
    ~ObjectContainer() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    ObjectSet* m_pSet;  // capacity 8 at first
    // The set keeps room for its recent peak: a room that fills and empties
    // every frame does not shrink and regrow it every frame.
    DecayingPeak m_Peak;
};

extern ObjectContainer* g_ObjectContainer;
// The global object (the global and global-scope object, made at game load).
extern ScriptObject* g_GlobalObject;

// Makes the container (slot count: the instance-variable count, no slot
// array) and, with a global object, stores it as its member
// "@@ObjectContainer@@".
ObjectContainer* ObjectContainer_Create(ScriptObject* globalObject, uint32_t slotCount);
void ObjectContainer_Add(ScriptObject* obj);
// An instance's physics body is destroyed first. The set shrinks once a
// quarter of it holds both its count and its recent peak.
void ObjectContainer_Remove(ScriptObject* obj);
bool ObjectContainer_Contains(const ScriptObject* obj);
