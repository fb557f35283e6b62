/*
 * Disposes a custom skin on either of two paths, the clearing of weak references or the
 * destructor, and registers the object with the container while its user count is above zero.
 */
#include "skeleton/skeleton_custom_skin.h"

#include "skeleton/spine_skin.h"
#include "value/object_container.h"

SkeletonCustomSkin::SkeletonCustomSkin(SpineSkin* s) : ScriptObject(kObjectKindCustomSkin), skin(s) {}

SkeletonCustomSkin::~SkeletonCustomSkin() {
    if (ownsSkin && skin) SpineSkin_Dispose(skin);
}

void SkeletonCustomSkin::Free(bool keep) { FreeContentsAndDelete(keep, nullptr); }

void SkeletonCustomSkin::FreeDeferred(bool keep, GCDecrefList* list) { FreeContentsAndDelete(keep, list); }

void SkeletonCustomSkin::ClearWeakRefs() {
    ScriptObject::ClearWeakRefs();
    if (ownsSkin && skin) SpineSkin_Dispose(skin);
    // Nulled so that the destructor does not dispose the skin a second time.
    skin = nullptr;
}

void SkeletonCustomSkin::AddUser() {
    if (users++ == 0) ObjectContainer_Add(this);
}

void SkeletonCustomSkin::RemoveUser() {
    // Testing the count first keeps a surplus call from taking it below zero.
    if (users > 0 && --users == 0) ObjectContainer_Remove(this);
}

SkeletonCustomSkin* SkeletonCustomSkin_FromValue(const RValue* value) {
    if (!value || RValue_Kind(value) != RVK_STRUCT || !value->obj) return nullptr;
    if (value->obj->m_Kind != kObjectKindCustomSkin) return nullptr;
    return static_cast<SkeletonCustomSkin*>(value->obj);
}
