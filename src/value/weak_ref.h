// WeakRef (object kind 6, class "WeakRef"): a struct whose "ref" member
// yields its target while the target lives and undefined once it is freed.
// The target lists its weak references, so that freeing it clears them, and
// marks them, so that a weak reference lives at least as long as its target.
#pragma once

#include "value/script_object.h"

class WeakRef : public ScriptObject {
public:
    // A plain struct of class "WeakRef" with its "ref" property, no target,
    // registered with the collector.
    WeakRef();
    // Leaves the target's list when it still has a target.
    ~WeakRef() override;

    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;
    void ClearWeakRefs() override;

    // Leaves the current target's list when the target changes, then sets
    // the target. Registering with the new target (ScriptObject_AddWeakRef)
    // is the caller's step.
    void SetTarget(ScriptObject* target);

    ScriptObject* m_pTarget = nullptr;  // null once the target is gone
};

// Makes a weak reference a plain struct of class "WeakRef" whose "ref" member
// is a native property reading WeakRef_GetRef.
void WeakRef_SetupClass(WeakRef* weakRef);
// The target, or null once it is freed or once the collection that frees it
// has found it unreachable (the reference is cleared then).
ScriptObject* WeakRef_Target(WeakRef* weakRef);
// The "ref" getter: the target as a struct value, or undefined; an index
// raises "trying to index a property which is not an array".
void WeakRef_GetRef(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argc, RValue** args);
