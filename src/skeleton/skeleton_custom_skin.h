// Custom skins: script objects (kind 23) that own a skin assembled at run
// time from the skins of a skeleton's data. Scripts hold them like structs;
// skeleton states that use one count as its users and, while any does, keep
// it alive through the object container even when no script holds it. The
// skin is disposed when the collector clears the object's weak references
// (or when the object is destroyed without that having happened).
#pragma once

#include <cstdint>

#include "value/script_object.h"

struct SpineSkin;

constexpr int32_t kObjectKindCustomSkin = 23;

class SkeletonCustomSkin : public ScriptObject {
public:
    // Takes the skin (owned).
    explicit SkeletonCustomSkin(SpineSkin* skin);
    ~SkeletonCustomSkin() override;

    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;
    void ClearWeakRefs() override;

    // One more or one fewer skeleton state using the skin.
    void AddUser();
    void RemoveUser();

    SpineSkin* skin;
    bool ownsSkin = true;
    int32_t users = 0;
};

// The custom skin a value holds, or null.
SkeletonCustomSkin* SkeletonCustomSkin_FromValue(const RValue* value);
