// The object container (object kind 7): the one set of objects that native
// code keeps alive (room instances, class prototypes, shared prototypes,
// native-resource structs). It exists from the game data's load until the
// game ends; before that, adding and removing do nothing.
#pragma once

#include <cstdint>
#include <vector>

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
    // While the collector traces the container a piece at a time, its
    // positions are those of the held sets, one after another.
    int64_t TracePositions() override;
    void TracePiece(int64_t from, int64_t to) override;

    // The collector's trace by position begins: the set that takes the
    // inserts is held as it is (with the sets still held) and a fresh one
    // takes its place, so that nothing moves under the trace. EndTrace lets
    // the held sets drain into the current one again.
    void BeginTrace();
    void EndTrace();
    // Moves the entries of the held sets into the current set, passing over
    // `positions` positions at most; nothing while a trace is in progress.
    // The positions passed over.
    int32_t Drain(int32_t positions);

    ObjectSet* m_pSet;  // takes the inserts; capacity 8 at first
    // The set keeps room for its recent peak: a room that fills and empties
    // every frame does not shrink and regrow it every frame.
    DecayingPeak m_Peak;
    // Sets that take no inserts: held for the collector's trace, or left by
    // a shrink of a large set. An object removed from one only has its entry
    // emptied (ObjectSet_Detach), so that no entry moves under a trace; the
    // drain moves the rest into m_pSet from its cursor on.
    std::vector<ObjectSet*> m_Held;
    int32_t m_DrainCursor = 0;  // in m_Held.front()
    bool m_Traced = false;
};

extern ObjectContainer* g_ObjectContainer;
// The global object (the global and global-scope object, made at game load).
extern ScriptObject* g_GlobalObject;

// Makes the container (slot count: the instance-variable count, no slot
// array) and, with a global object, stores it as its member
// "@@ObjectContainer@@".
ObjectContainer* ObjectContainer_Create(ScriptObject* globalObject, uint32_t slotCount);
void ObjectContainer_Add(ScriptObject* obj);
// Starts the loads of the set entries an add of the object will write (the
// container's and its generation's): an add right after a new object's
// construction otherwise waits on two cache misses.
void ObjectContainer_PrefetchAdd(const ScriptObject* obj);
// An instance's physics body is destroyed first. The set shrinks once a
// quarter of it holds both its count and its recent peak.
void ObjectContainer_Remove(ScriptObject* obj);
bool ObjectContainer_Contains(const ScriptObject* obj);
// Objects held (an object added twice while a set drains may count twice).
int32_t ObjectContainer_Count();
