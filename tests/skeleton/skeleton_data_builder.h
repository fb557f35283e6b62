// Builds skeleton data records in C++ for the posing and animation tests:
// bones, slots, skins, constraints and animations appended one at a time into a SpineSkeletonData that
// the builder owns and disposes.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"

// Sets the process-wide y-down switch for a test (drawing and loading turn it
// on, so a test that poses y-up says so) and puts the old value back.
class YDownGuard {
public:
    // The initialiser reads the old switch before the body overwrites it, so a guard made with 0
    // while the switch is 1 sets 0 and later restores 1. Nested guards must end in reverse order,
    // or an older value is left in force.
    explicit YDownGuard(int32_t value = 0) : saved_(SpineBone_GetYDown()) { SpineBone_SetYDown(value); }
    ~YDownGuard() { SpineBone_SetYDown(saved_); }
    YDownGuard(const YDownGuard&) = delete;
    YDownGuard& operator=(const YDownGuard&) = delete;

private:
    int32_t saved_;
};

// Methods take positions in the order of adding, so a bone, or a slot used as a path target, must
// be added before a record that refers to it. Returned pointers are borrowed: tests may edit the
// records through them, but only while the builder lives.
class SkeletonDataBuilder {
public:
    SkeletonDataBuilder() : data_(SpineSkeletonData_Create()) {}
    ~SkeletonDataBuilder() { SpineSkeletonData_Dispose(data_); }
    // A copy would hold the same data_ and dispose it a second time.
    SkeletonDataBuilder(const SkeletonDataBuilder&) = delete;
    SkeletonDataBuilder& operator=(const SkeletonDataBuilder&) = delete;

    SpineSkeletonData* data() { return data_; }

    SpineBoneData* Bone(const char* name, int32_t parent, SpineTransformMode mode = SPINE_TRANSFORM_NORMAL,
                        std::initializer_list<float> local = {}, float length = 0) {
        // A negative parent makes a root. Other values index the list unchecked, so the parent
        // must already be there.
        SpineBoneData* parentData = parent >= 0 ? data_->bones[parent] : nullptr;
        // The current length becomes the bone's index, which matches its position only because
        // Append follows directly.
        SpineBoneData* bone = SpineBoneData_Create(data_->boneListLength, name, parentData);
        bone->inheritMode = mode;
        bone->length = length;
        // The order in which local is read; it may hold at most these seven values. For example,
        // {10, 0, 90} sets x, y and rotation and leaves scale and shear as created.
        float* fields[] = {&bone->x, &bone->y, &bone->rotation, &bone->scaleX, &bone->scaleY, &bone->shearX,
                           &bone->shearY};
        int i = 0;
        for (float v : local) *fields[i++] = v;
        Append(data_->bones, data_->boneListLength, bone);
        return bone;
    }

    SpineSlotData* Slot(const char* name, int32_t bone, const char* setupAttachment = nullptr) {
        // Unlike the constraints, a slot has no dangling form: bone must be a valid index.
        SpineSlotData* slot = SpineSlotData_Create(data_->slotListCount, name, data_->bones[bone]);
        SpineSlotData_SetAttachmentName(slot, setupAttachment);
        Append(data_->slots, data_->slotListCount, slot);
        return slot;
    }

    SpineSkin* Skin(const char* name) {
        SpineSkin* skin = SpineSkin_Create(name);
        Append(data_->skins, data_->skinCount, skin);
        // A later skin named "default" takes over as mainSkin, while the earlier one stays in the
        // list.
        if (strcmp(name, "default") == 0) data_->mainSkin = skin;
        return skin;
    }

    // Bone indices; -1 names a bone the data does not have (a dangling record).
    SpineIkConstraintData* Ik(const char* name, int32_t order, std::vector<int32_t> bones, int32_t target) {
        SpineIkConstraintData* ik = SpineIkConstraintData_Create(name);
        // The order is stored as given and doesn't affect the list position, so constraints can be
        // added out of order.
        ik->order = order;
        FillBones(ik, bones, target);
        Append(data_->ikList, data_->ikCount, ik);
        return ik;
    }
    SpineTransformConstraintData* Transform(const char* name, int32_t order, std::vector<int32_t> bones,
                                            int32_t target) {
        SpineTransformConstraintData* tc = SpineTransformConstraintData_Create(name);
        tc->order = order;
        FillBones(tc, bones, target);
        Append(data_->transformList, data_->transformCount, tc);
        return tc;
    }
    SpinePathConstraintData* Path(const char* name, int32_t order, std::vector<int32_t> bones, int32_t slot) {
        SpinePathConstraintData* pc = SpinePathConstraintData_Create(name);
        pc->order = order;
        // Filled here rather than by FillBones, because a path's target is a slot and not a bone.
        pc->boneListLength = static_cast<int32_t>(bones.size());
        pc->bones = SPINE_CALLOC(SpineBoneData*, bones.size());
        for (size_t i = 0; i < bones.size(); ++i) pc->bones[i] = BoneOrDangling(bones[i]);
        pc->target = slot >= 0 ? data_->slots[slot] : &danglingSlot_;
        Append(data_->pathList, data_->pathCount, pc);
        return pc;
    }

    // An animation owning the timelines, in apply order.
    SpineAnimation* Animation(const char* name, float duration, std::initializer_list<SpineTimeline*> timelines) {
        // The array is created for exactly the number of timelines added below.
        SpineTimelineArray* array = SpineTimelineArray_Create(static_cast<int32_t>(timelines.size()));
        for (SpineTimeline* timeline : timelines) SpineTimelineArray_Add(array, timeline);
        SpineAnimation* animation = SpineAnimation_Create(name, array, duration);
        Append(data_->animations, data_->animationCount, animation);
        return animation;
    }

private:
    template <typename T>
    static void Append(T**& list, int32_t& count, T* item) {
        // Growing may move the pointer array but not the records, so earlier returned records stay
        // valid while a saved copy of the list pointer may not. With a count of 2, the item goes
        // to index 2 and the count becomes 3.
        list = SPINE_REALLOC(T*, list, count + 1);
        list[count++] = item;
    }
    SpineBoneData* BoneOrDangling(int32_t index) { return index >= 0 ? data_->bones[index] : &danglingBone_; }
    template <typename C>
    void FillBones(C* constraint, const std::vector<int32_t>& bones, int32_t target) {
        constraint->boneListLength = static_cast<int32_t>(bones.size());
        constraint->bones = SPINE_CALLOC(SpineBoneData*, bones.size());
        for (size_t i = 0; i < bones.size(); ++i) constraint->bones[i] = BoneOrDangling(bones[i]);
        constraint->target = BoneOrDangling(target);
    }

    SpineSkeletonData* data_;
    // Seven letters and the terminator fill the array exactly; both dangling records share it.
    char danglingName_[8] = "missing";
    // Held by the builder and never appended, so no list contains it. It outlives the Dispose call
    // in the destructor, since members go after the destructor's body.
    SpineBoneData danglingBone_{-1, danglingName_, nullptr, 0, 0, 0, 0, 1, 1, 0, 0, SPINE_TRANSFORM_NORMAL, 0, {}};
    SpineSlotData danglingSlot_{-1, danglingName_, nullptr, nullptr, {}, nullptr, SPINE_BLEND_NORMAL};
};
