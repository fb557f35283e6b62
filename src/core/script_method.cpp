/*
 * Ties a script method object to the collector: it registers once built, reports the values it
 * refers to when marked, and releases its contents before deleting itself.
 */
#include "core/script_method.h"

#include "core/gc_barrier.h"

namespace {

RValue UnsetValue() {
    RValue v;
    v.i64 = 0;
    v.flags = 0;
    v.kind = RVK_UNSET;
    return v;
}

}  // namespace

ScriptMethod::ScriptMethod(uint32_t slotCount, uint32_t defaultKind)
    : ScriptObject(slotCount, defaultKind), m_Captured(UnsetValue()), m_BoundSelf(UnsetValue()) {
    m_Kind = OBJKIND_METHOD;
    const ObjectModelServices& services = ObjectModel_GetServices();
    m_pPrototype = services.methodPrototype ? services.methodPrototype() : nullptr;
    // Comes last, so that the kind and prototype are already set at registration.
    RegisterWithCollector();
}

bool ScriptMethod::Mark(uint32_t* bitmap, int32_t bitCount) {
    // A false result from the base ends the visit before the method's own references are reported.
    if (!ScriptObject::Mark(bitmap, bitCount)) return false;
    GC_RememberValue(&m_Captured);
    GC_RememberValue(&m_BoundSelf);
    GC_Remember(m_pStaticStruct, false);
    return true;
}

void ScriptMethod::Free(bool keep) {
    ClearWeakRefs();
    ScriptObject_FreeContents(this, keep, nullptr);
    DeleteThis();
}

// Unlike Free, this passes the caller's list to the content release and does not call
// ClearWeakRefs itself.
void ScriptMethod::FreeDeferred(bool keep, GCDecrefList* list) {
    ScriptObject_FreeContents(this, keep, list);
    DeleteThis();
}
