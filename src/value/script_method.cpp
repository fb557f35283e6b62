/*
 * Builds callable objects, reports their extra references during marking, and frees them either at
 * once or through a decrement list.
 */
#include "value/script_method.h"

#include "value/gc_barrier.h"

ScriptMethod::ScriptMethod(uint32_t slotCount, uint32_t defaultKind)
    : ScriptObject(slotCount, defaultKind), m_Captured(Value_MakeUnset()), m_BoundSelf(Value_MakeUnset()) {
    m_Kind = OBJKIND_METHOD;
    const ObjectModelServices& services = ObjectModel_GetServices();
    m_pPrototype = services.methodPrototype ? services.methodPrototype() : nullptr;
    // Registration also overwrites m_Flags with extensible alone, so other flags must be set
    // afterwards.
    RegisterWithCollector();
    GC_WriteBarrier(this, m_pPrototype);
}

bool ScriptMethod::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    // The base mark doesn't know these three fields; a new reference field needs its own line
    // here.
    GC_RememberValue(&m_Captured);
    GC_RememberValue(&m_BoundSelf);
    GC_Remember(m_pStaticStruct, false);
    return true;
}

void ScriptMethod::Free(bool keep) {
    ClearWeakRefs();
    FreeContentsAndDelete(keep, nullptr);
}

void ScriptMethod::FreeDeferred(bool keep, GCDecrefList* list) {
    FreeContentsAndDelete(keep, list);
}
