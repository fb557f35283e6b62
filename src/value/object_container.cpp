#include "value/object_container.h"

#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/object_set.h"

ObjectContainer* g_ObjectContainer = nullptr;
ScriptObject* g_GlobalObject = nullptr;

ObjectContainer::ObjectContainer(uint32_t slotCount) : ScriptObject(slotCount, kDefaultKindUnset) {
    m_Kind = OBJKIND_CONTAINER;
    m_pSet = ObjectSet_Create(8, nullptr);
    RegisterWithCollector();
}

ObjectContainer::~ObjectContainer() {
    ObjectSet_Destroy(m_pSet);
    if (g_ObjectContainer == this) g_ObjectContainer = nullptr;
}

bool ObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    ObjectSet_ForEach(m_pSet, [](ScriptObject* obj) { GC_Remember(obj, false); });
    return true;
}

void ObjectContainer::Free(bool keep) {
    FreeContentsAndDelete(keep, nullptr);
}

void ObjectContainer::FreeDeferred(bool keep, GCDecrefList* list) {
    FreeContentsAndDelete(keep, list);
}

ObjectContainer* ObjectContainer_Create(ScriptObject* globalObject, uint32_t slotCount) {
    g_ObjectContainer = new ObjectContainer(slotCount);
    if (globalObject) ScriptObject_AddMemberObject(globalObject, "@@ObjectContainer@@", g_ObjectContainer, 0);
    return g_ObjectContainer;
}

void ObjectContainer_Add(ScriptObject* obj) {
    if (!g_ObjectContainer || !obj) return;
    ObjectSet* set = g_ObjectContainer->m_pSet;
    ObjectSet_Insert(set, reinterpret_cast<uint64_t>(obj), obj);
    g_ObjectContainer->m_Peak.Note(set->count);
    GC_WriteBarrier(g_ObjectContainer, obj);
}

void ObjectContainer_Remove(ScriptObject* obj) {
    if (!obj) return;
    if (obj->m_Kind == OBJKIND_INSTANCE) static_cast<Instance*>(obj)->DestroyPhysicsBody();
    if (!g_ObjectContainer) return;
    ObjectSet* set = g_ObjectContainer->m_pSet;
    ObjectSet_Remove(set, reinterpret_cast<uint64_t>(obj));
    if (set->count * 4 >= set->capacity) return;
    const int64_t peak = g_ObjectContainer->m_Peak.Value();
    if (peak * 4 < set->capacity) ObjectSet_ShrinkToHold(set, static_cast<int32_t>(peak));
}

bool ObjectContainer_Contains(const ScriptObject* obj) {
    return g_ObjectContainer && ObjectSet_Contains(g_ObjectContainer->m_pSet, reinterpret_cast<uint64_t>(obj));
}
