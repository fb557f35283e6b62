/*
 * Builds and frees the setup-pose records and looks them up by name. Each create function starts
 * from a zeroed record and writes just the fields whose default is not zero, so a field added
 * later starts at 0 unless it is set there. Teardown is driven by the skeleton data: it walks its
 * lists and hands every record to that record's own dispose function, which frees owned texts and
 * arrays but leaves the records it points at alone. The find functions all go through one linear
 * search, so their cost grows with the list length.
 */
#include "skeleton/spine_skeleton_data.h"

#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_skin.h"

namespace {

// Frees every record of a list with its own dispose operation, then the list.
template <typename Record>
void DisposeList(Record** list, int32_t count, void (*dispose)(Record*)) {
    // The count bounds the walk, so a list that was allocated but only partly filled is freed
    // correctly as long as the count covers just the stored records. With count 0 the list pointer
    // is not read here.
    for (int32_t i = 0; i < count; ++i) dispose(list[i]);
    Spine_Free(list);
}

// The first record of a list whose name equals name byte for byte.
template <typename Record>
Record* FindByName(Record* const* list, int32_t count, const char* name) {
    // strcmp must not be given a null pointer, so a null name finds nothing and records without a
    // name are passed over in the loop below.
    if (!name) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (list[i]->name && strcmp(list[i]->name, name) == 0) return list[i];
    return nullptr;
}

}  // namespace

// ---- bones and slots ------------------------------------------------------------------

SpineBoneData* SpineBoneData_Create(int32_t index, const char* name, SpineBoneData* parent) {
    SpineBoneData* data = SPINE_NEW(SpineBoneData);
    data->index = index;
    data->name = SPINE_COPY_TEXT(name);
    // Borrowed: the parent is freed through the skeleton data's bone list, not through its
    // children.
    data->parent = parent;
    data->scaleX = 1;
    data->scaleY = 1;
    data->inheritMode = SPINE_TRANSFORM_NORMAL;
    return data;
}

void SpineBoneData_Dispose(SpineBoneData* data) {
    if (!data) return;
    Spine_Free(data->name);
    Spine_Free(data);
}

SpineSlotData* SpineSlotData_Create(int32_t index, const char* name, SpineBoneData* boneData) {
    SpineSlotData* data = SPINE_NEW(SpineSlotData);
    data->index = index;
    data->name = SPINE_COPY_TEXT(name);
    data->boneData = boneData;
    // The zeroed record would be transparent black, so white has to be written for a slot whose
    // document gives no colour.
    data->color = {1, 1, 1, 1};
    data->blend = SPINE_BLEND_NORMAL;
    return data;
}

void SpineSlotData_SetAttachmentName(SpineSlotData* data, const char* name) {
    // The old text is freed before the new one is copied, so name must not point into the current
    // setupAttachment.
    Spine_Free(data->setupAttachment);
    data->setupAttachment = SPINE_COPY_TEXT(name);
}

void SpineSlotData_Dispose(SpineSlotData* data) {
    if (!data) return;
    Spine_Free(data->name);
    Spine_Free(data->setupAttachment);
    Spine_Free(data->dark);
    Spine_Free(data);
}

// ---- constraints ----------------------------------------------------------------------

SpineIkConstraintData* SpineIkConstraintData_Create(const char* name) {
    SpineIkConstraintData* data = SPINE_NEW(SpineIkConstraintData);
    data->name = SPINE_COPY_TEXT(name);
    data->bendSign = 1;
    data->mix = 1;
    return data;
}

SpineTransformConstraintData* SpineTransformConstraintData_Create(const char* name) {
    SpineTransformConstraintData* data = SPINE_NEW(SpineTransformConstraintData);
    data->name = SPINE_COPY_TEXT(name);
    return data;
}

SpinePathConstraintData* SpinePathConstraintData_Create(const char* name) {
    SpinePathConstraintData* data = SPINE_NEW(SpinePathConstraintData);
    data->name = SPINE_COPY_TEXT(name);
    return data;
}

namespace {
// Serves the three constraint kinds, which share the member names name and bones. Only the pointer
// array is freed; the bones in it belong to the skeleton data, and so does the target.
template <typename Constraint>
void DisposeConstraint(Constraint* data) {
    if (!data) return;
    Spine_Free(data->name);
    Spine_Free(data->bones);
    Spine_Free(data);
}
}  // namespace

void SpineIkConstraintData_Dispose(SpineIkConstraintData* data) { DisposeConstraint(data); }
void SpineTransformConstraintData_Dispose(SpineTransformConstraintData* data) { DisposeConstraint(data); }
void SpinePathConstraintData_Dispose(SpinePathConstraintData* data) { DisposeConstraint(data); }

// ---- the skeleton data ----------------------------------------------------------------

SpineSkeletonData* SpineSkeletonData_Create() {
    SpineSkeletonData* data = SPINE_NEW(SpineSkeletonData);
    data->fps = 30;
    return data;
}

void SpineSkeletonData_Dispose(SpineSkeletonData* data) {
    if (!data) return;
    // Also used on a half-built record after a failed read, so each count must match the records
    // really stored in its list. The bones can go first because the slot and constraint dispose
    // functions here never follow their bone pointers.
    DisposeList(data->bones, data->boneListLength, SpineBoneData_Dispose);
    DisposeList(data->slots, data->slotListCount, SpineSlotData_Dispose);
    // mainSkin is one of these skins, so it is freed here and must not be disposed of separately.
    DisposeList(data->skins, data->skinCount, SpineSkin_Dispose);
    DisposeList(data->events, data->eventCount, SpineEventData_Dispose);
    DisposeList(data->animations, data->animationCount, SpineAnimation_Dispose);
    DisposeList(data->ikList, data->ikCount, SpineIkConstraintData_Dispose);
    DisposeList(data->transformList, data->transformCount, SpineTransformConstraintData_Dispose);
    DisposeList(data->pathList, data->pathCount, SpinePathConstraintData_Dispose);
    Spine_Free(data->hash);
    Spine_Free(data->version);
    Spine_Free(data->imageFolder);
    Spine_Free(data->audioFile);
    Spine_Free(data);
}

SpineBoneData* SpineSkeletonData_FindBone(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->bones, data->boneListLength, name);
}
SpineSlotData* SpineSkeletonData_FindSlot(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->slots, data->slotListCount, name);
}
SpineSkin* SpineSkeletonData_FindSkin(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->skins, data->skinCount, name);
}
SpineEventData* SpineSkeletonData_FindEvent(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->events, data->eventCount, name);
}
SpineAnimation* SpineSkeletonData_FindAnimation(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->animations, data->animationCount, name);
}
SpineIkConstraintData* SpineSkeletonData_FindIkConstraint(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->ikList, data->ikCount, name);
}
SpineTransformConstraintData* SpineSkeletonData_FindTransformConstraint(const SpineSkeletonData* data,
                                                                        const char* name) {
    return FindByName(data->transformList, data->transformCount, name);
}
SpinePathConstraintData* SpineSkeletonData_FindPathConstraint(const SpineSkeletonData* data, const char* name) {
    return FindByName(data->pathList, data->pathCount, name);
}
