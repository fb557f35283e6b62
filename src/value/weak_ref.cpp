/*
 * Keeps a weak reference and its target's list of references in step, so that neither side is left
 * pointing at a freed object. Each way of dropping a target first takes the reference out of that
 * list and then clears or replaces the pointer. Scripts reach the target through the "ref"
 * property, whose getter asks WeakRef_Target on every read.
 */
#include "value/weak_ref.h"

#include "core/memory_manager.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/variable_slots.h"

namespace {

// Takes the weak reference out of its target's list: the last entry moves
// into its place.
void LeaveTarget(WeakRef* weakRef) {
    // Finding no entry is harmless, so this may run before the reference was registered with its
    // target. The pointer itself stays set; callers overwrite it.
    ScriptObject* target = weakRef->m_pTarget;
    if (!target) return;
    for (uint32_t i = 0; i < target->m_WeakRefCount; ++i) {
        if (target->m_pWeakRefs[i] != weakRef) continue;
        target->m_pWeakRefs[i] = target->m_pWeakRefs[--target->m_WeakRefCount];
        break;
    }
}

}  // namespace

WeakRef::WeakRef() : ScriptObject(0, kDefaultKindUnset) {
    m_Kind = OBJKIND_WEAKREF;
    RegisterWithCollector();
    WeakRef_SetupClass(this);
}

WeakRef::~WeakRef() {
    LeaveTarget(this);
    m_pTarget = nullptr;
}

void WeakRef::SetTarget(ScriptObject* target) {
    // Setting the same target again keeps its existing list entry.
    if (m_pTarget && m_pTarget != target) LeaveTarget(this);
    m_pTarget = target;
}

void WeakRef::ClearWeakRefs() {
    LeaveTarget(this);
    m_pTarget = nullptr;
    ScriptObject::ClearWeakRefs();
}

void WeakRef::Free(bool keep) {
    ClearWeakRefs();
    FreeContentsAndDelete(keep, nullptr);
}

void WeakRef::FreeDeferred(bool keep, GCDecrefList* list) {
    FreeContentsAndDelete(keep, list);
}

void WeakRef_SetupClass(WeakRef* weakRef) {
    ObjectModel_InitPlainStruct(weakRef);
    weakRef->m_pClassName = "WeakRef";
    RValue* cell = ScriptObject_GetMemberByName(weakRef, "ref");
    if (!cell) return;
    // The null setter makes "ref" read-only.
    ScriptObject* property = Property_Create(weakRef, WeakRef_GetRef, nullptr);
    RValue_Free(cell);
    cell->obj = property;
    cell->flags = 0;
    cell->kind = RVK_STRUCT;
    GC_WriteBarrier(weakRef, property);
}

ScriptObject* WeakRef_Target(WeakRef* weakRef) {
    ScriptObject* target = weakRef->m_pTarget;
    // A condemned target still has its memory but is about to be freed, so handing it out would
    // leave the script with a dangling object.
    if (target && GC_Condemned(target)) {
        LeaveTarget(weakRef);
        weakRef->m_pTarget = target = nullptr;
    }
    return target;
}

void WeakRef_GetRef(ScriptObject* self, ScriptObject*, RValue* result, int32_t argc, RValue** args) {
    if (argc > 0 && Property_Index(args[0]) != kArrayIndexNone) {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    // The property was created with the weak reference as its context, so that object arrives as
    // self.
    auto* weakRef = self && self->m_Kind == OBJKIND_WEAKREF ? static_cast<WeakRef*>(self) : nullptr;
    RValue_Free(result);
    if (ScriptObject* target = weakRef ? WeakRef_Target(weakRef) : nullptr) {
        result->obj = target;
        result->flags = 0;
        result->kind = RVK_STRUCT;
    } else {
        *result = g_undefinedRV;
    }
}
