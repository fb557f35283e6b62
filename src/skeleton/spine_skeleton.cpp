/*
 * Builds a live skeleton of bones, slots and constraints from its data, works out the order in
 * which they must be updated, and runs that order to pose it. The order is a flat list, the update
 * cache, in which a bone follows its parent and a constraint follows the bones it depends on;
 * sorted flags on the bones track what is already in place. UpdateWorldTransform only replays the
 * list. The skin decides which skin-only bones and constraints take part, so setting a different
 * skin rebuilds it.
 */
#include "skeleton/spine_skeleton.h"

#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_ik_transform_constraints.h"
#include "skeleton/spine_path_constraint.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"

// ---- creation and disposal ------------------------------------------------------------

SpineSkeleton* SpineSkeleton_Create(SpineSkeletonData* data) {
    SpineSkeleton* skeleton = SPINE_NEW(SpineSkeleton);
    skeleton->data = data;

    const int32_t boneCount = data->boneListLength > 0 ? data->boneListLength : 0;
    skeleton->boneCount = boneCount;
    skeleton->bones = SPINE_CALLOC(SpineBone*, static_cast<size_t>(boneCount));
    // Children are counted while the bones are created so that each children array can be
    // allocated at its exact size; childrenCount then serves as the fill index in the last pass.
    int32_t* childCounts = SPINE_CALLOC(int32_t, static_cast<size_t>(boneCount));
    for (int32_t i = 0; i < boneCount; ++i) {
        SpineBoneData* boneData = data->bones[i];
        SpineBone* parent = nullptr;
        // A parent is always earlier in the list; anything else is treated as a root.
        if (boneData->parent && boneData->parent->index >= 0 && boneData->parent->index < i) {
            parent = skeleton->bones[boneData->parent->index];
            ++childCounts[boneData->parent->index];
        }
        skeleton->bones[i] = SpineBone_Create(boneData, skeleton, parent);
    }
    for (int32_t i = 0; i < boneCount; ++i)
        skeleton->bones[i]->children = SPINE_CALLOC(SpineBone*, static_cast<size_t>(childCounts[i]));
    for (int32_t i = 0; i < boneCount; ++i) {
        SpineBone* bone = skeleton->bones[i];
        if (SpineBone* parent = bone->parent) parent->children[parent->childrenCount++] = bone;
    }
    skeleton->root = boneCount > 0 ? skeleton->bones[0] : nullptr;

    const int32_t slotCount = data->slotListCount > 0 ? data->slotListCount : 0;
    skeleton->slotCount = slotCount;
    skeleton->slots = SPINE_CALLOC(SpineSlot*, static_cast<size_t>(slotCount));
    skeleton->drawOrder = SPINE_CALLOC(SpineSlot*, static_cast<size_t>(slotCount));
    for (int32_t i = 0; i < slotCount; ++i) {
        SpineSlotData* slotData = data->slots[i];
        const SpineBoneData* boneData = slotData->boneData;
        // A slot whose bone is missing or out of range is still created, with a null bone.
        SpineBone* bone = boneData && boneData->index >= 0 && boneData->index < boneCount
                              ? skeleton->bones[boneData->index]
                              : nullptr;
        skeleton->slots[i] = SpineSlot_Create(slotData, bone);
        // Both arrays point to the same slots, so Dispose frees the slots through the first one
        // only.
        skeleton->drawOrder[i] = skeleton->slots[i];
    }

    // Constraints come after bones and slots, since a path constraint looks both up by name in the
    // skeleton while it is created.
    skeleton->ikConstraintsCount = data->ikCount > 0 ? data->ikCount : 0;
    skeleton->ikConstraints = SPINE_CALLOC(SpineIkConstraint*, static_cast<size_t>(skeleton->ikConstraintsCount));
    for (int32_t i = 0; i < skeleton->ikConstraintsCount; ++i)
        skeleton->ikConstraints[i] = SpineIkConstraint_Create(data->ikList[i], skeleton);
    skeleton->transformConstraintsCount = data->transformCount > 0 ? data->transformCount : 0;
    skeleton->transformConstraints =
        SPINE_CALLOC(SpineTransformConstraint*, static_cast<size_t>(skeleton->transformConstraintsCount));
    for (int32_t i = 0; i < skeleton->transformConstraintsCount; ++i)
        skeleton->transformConstraints[i] = SpineTransformConstraint_Create(data->transformList[i], skeleton);
    skeleton->pathConstraintsCount = data->pathCount > 0 ? data->pathCount : 0;
    skeleton->pathConstraints =
        SPINE_CALLOC(SpinePathConstraint*, static_cast<size_t>(skeleton->pathConstraintsCount));
    for (int32_t i = 0; i < skeleton->pathConstraintsCount; ++i)
        skeleton->pathConstraints[i] = SpinePathConstraint_Create(data->pathList[i], skeleton);

    skeleton->color = {1, 1, 1, 1};
    skeleton->scaleX = 1;
    skeleton->scaleY = 1;

    SpineSkeleton_UpdateCache(skeleton);
    Spine_Free(childCounts);
    return skeleton;
}

// The data and the current skin are only referenced and are not freed here.
void SpineSkeleton_Dispose(SpineSkeleton* skeleton) {
    if (!skeleton) return;
    Spine_Free(skeleton->updateCache);
    for (int32_t i = 0; i < skeleton->boneCount; ++i) SpineBone_Dispose(skeleton->bones[i]);
    Spine_Free(skeleton->bones);
    for (int32_t i = 0; i < skeleton->slotCount; ++i) SpineSlot_Dispose(skeleton->slots[i]);
    Spine_Free(skeleton->slots);
    for (int32_t i = 0; i < skeleton->ikConstraintsCount; ++i) SpineIkConstraint_Dispose(skeleton->ikConstraints[i]);
    Spine_Free(skeleton->ikConstraints);
    for (int32_t i = 0; i < skeleton->transformConstraintsCount; ++i)
        SpineTransformConstraint_Dispose(skeleton->transformConstraints[i]);
    Spine_Free(skeleton->transformConstraints);
    for (int32_t i = 0; i < skeleton->pathConstraintsCount; ++i)
        SpinePathConstraint_Dispose(skeleton->pathConstraints[i]);
    Spine_Free(skeleton->pathConstraints);
    Spine_Free(skeleton->drawOrder);
    Spine_Free(skeleton);
}

// ---- the update cache -----------------------------------------------------------------

namespace {

// Doubles the capacity when full: a bone can be appended again after a constraint has moved its
// parent, so the list can outgrow one entry per bone and constraint.
void Append(SpineSkeleton* skeleton, SpineUpdateCacheKind kind, void* object) {
    if (skeleton->updateCacheCount == skeleton->updateCacheCapacity) {
        skeleton->updateCacheCapacity = skeleton->updateCacheCapacity > 0 ? skeleton->updateCacheCapacity * 2 : 8;
        skeleton->updateCache =
            SPINE_REALLOC(SpineUpdateCacheEntry, skeleton->updateCache, skeleton->updateCacheCapacity);
    }
    skeleton->updateCache[skeleton->updateCacheCount++] = {kind, object};
}

// Appends the bone after its ancestors unless it is already in place. For a chain root, A, B with
// nothing sorted, sorting B appends root, A, B, and a second call adds nothing. Inactive bones are
// marked sorted from the start, so they stay out of the list.
void SortBone(SpineSkeleton* skeleton, SpineBone* bone) {
    if (!bone || bone->sorted) return;
    if (bone->parent) SortBone(skeleton, bone->parent);
    bone->sorted = 1;
    Append(skeleton, SPINE_UPDATE_BONE, bone);
}

// Clears the flag on active bones below a moved bone, so that they are appended again and
// recomputed after the constraint. Inactive bones are skipped because their sorted mark is what
// holds them out of the cache.
void SortReset(SpineBone** bones, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        SpineBone* bone = bones[i];
        if (!bone->active) continue;
        if (bone->sorted) SortReset(bone->children, bone->childrenCount);
        bone->sorted = 0;
    }
}

SpineBone* BoneAt(const SpineSkeleton* skeleton, const SpineBoneData* data) {
    return data && data->index >= 0 && data->index < skeleton->boneCount ? skeleton->bones[data->index] : nullptr;
}

// The rule the three constraint kinds share: inactive behind an inactive (or
// missing) target, else active unless skin-only and absent from the skin.
template <typename Data, typename List>
bool ConstraintActive(const SpineSkeleton* skeleton, bool complete, const SpineBone* targetBone, const Data* data,
                      List* SpineSkin::*list, bool (*contains)(const List*, const Data*)) {
    if (!complete || !targetBone || !targetBone->active) return false;
    if (!data->skinOnly) return true;
    return skeleton->skin && contains(skeleton->skin->*list, data);
}

// Target and bones go in before the constraint, and the descendants of the first bone are opened
// for sorting again after it.
void SortIk(SpineSkeleton* skeleton, SpineIkConstraint* constraint) {
    constraint->active = ConstraintActive(skeleton, SpineIkConstraint_IsComplete(constraint), constraint->target,
                                          constraint->data, &SpineSkin::ikList, SpineIkConstraintDataArray_Contains);
    if (!constraint->active) return;
    SortBone(skeleton, constraint->target);
    SpineBone* parent = constraint->bones[0];
    SortBone(skeleton, parent);
    if (constraint->boneListLength == 1) {
        Append(skeleton, SPINE_UPDATE_IK_CONSTRAINT, constraint);
        SortReset(parent->children, parent->childrenCount);
    } else {
        SpineBone* child = constraint->bones[constraint->boneListLength - 1];
        SortBone(skeleton, child);
        Append(skeleton, SPINE_UPDATE_IK_CONSTRAINT, constraint);
        SortReset(parent->children, parent->childrenCount);
        // SortReset clears the child too when it lies below the parent; marking it again keeps a
        // plain bone update from being appended after the constraint and undoing its result.
        child->sorted = 1;
    }
}

// Appends the constraint, then lets the bones below its bones sort again
// after it and marks its own bones done.
void FinishConstrainedBones(SpineSkeleton* skeleton, SpineUpdateCacheKind kind, void* constraint, SpineBone** bones,
                            int32_t count) {
    // Two loops, because one constrained bone may lie below another. With B below A but earlier in
    // the list, a single loop would mark B and then clear it again while resetting A's children.
    Append(skeleton, kind, constraint);
    for (int32_t i = 0; i < count; ++i) SortReset(bones[i]->children, bones[i]->childrenCount);
    for (int32_t i = 0; i < count; ++i) bones[i]->sorted = 1;
}

void SortTransform(SpineSkeleton* skeleton, SpineTransformConstraint* constraint) {
    constraint->active = ConstraintActive(skeleton, SpineTransformConstraint_IsComplete(constraint),
                                          constraint->target, constraint->data, &SpineSkin::transformList,
                                          SpineTransformConstraintDataArray_Contains);
    if (!constraint->active) return;
    SortBone(skeleton, constraint->target);
    for (int32_t i = 0; i < constraint->boneListLength; ++i) {
        SpineBone* bone = constraint->bones[i];
        // SortBone returns at once for a bone already sorted, without looking at its parent, so
        // with local data the parent is sorted explicitly.
        if (constraint->data->local) SortBone(skeleton, bone->parent);
        SortBone(skeleton, bone);
    }
    FinishConstrainedBones(skeleton, SPINE_UPDATE_TRANSFORM_CONSTRAINT, constraint, constraint->bones,
                           constraint->boneListLength);
}

// Sorts the bones a path attachment's vertices hang on: the slot's bone for
// unweighted vertices, else every bone of the weighted bone list.
void SortPathAttachment(SpineSkeleton* skeleton, const SpineAttachment* attachment, SpineBone* slotBone) {
    if (!attachment || attachment->type != SPINE_ATTACHMENT_PATH) return;
    const auto* path = static_cast<const SpinePathAttachment*>(attachment);
    if (!path->bones) {
        SortBone(skeleton, slotBone);
        return;
    }
    // The list holds groups of a count followed by that many bone indices: 2, 5, 7, 1, 3 means
    // bones 5 and 7, then bone 3. Indices outside the skeleton are skipped, the end of the list
    // cuts a group short, and a negative count ends the walk.
    for (int32_t i = 0; i < path->boneListLength;) {
        const int32_t n = path->bones[i++];
        for (int32_t end = i + n; i < end && i < path->boneListLength; ++i) {
            const int32_t index = path->bones[i];
            if (index >= 0 && index < skeleton->boneCount) SortBone(skeleton, skeleton->bones[index]);
        }
        if (n < 0) break;
    }
}

void SortPathAttachmentsOfSkin(SpineSkeleton* skeleton, const SpineSkin* skin, int32_t slotIndex,
                               SpineBone* slotBone) {
    for (const SpineSkinEntry* entry = SpineSkin_GetAttachments(skin); entry; entry = entry->next)
        if (entry->slotIndex == slotIndex) SortPathAttachment(skeleton, entry->attachment, slotBone);
}

// The constraint reads the slot's attachment at update time, so the order has to hold whichever
// path is shown then. The bones of the path attachments that the skins hold for this slot are
// therefore sorted first, along with those of the current attachment. Overlaps between the skins
// add nothing, as SortBone ignores bones already in place.
void SortPath(SpineSkeleton* skeleton, SpinePathConstraint* constraint) {
    SpineSlot* slot = constraint->target;
    constraint->active = ConstraintActive(skeleton, SpinePathConstraint_IsComplete(constraint),
                                          slot ? slot->bone : nullptr, constraint->data, &SpineSkin::pathList,
                                          SpinePathConstraintDataArray_Contains);
    if (!constraint->active) return;
    const int32_t slotIndex = slot->data->index;
    SpineBone* slotBone = slot->bone;
    const SpineSkeletonData* data = skeleton->data;
    if (skeleton->skin) SortPathAttachmentsOfSkin(skeleton, skeleton->skin, slotIndex, slotBone);
    if (data->mainSkin && data->mainSkin != skeleton->skin)
        SortPathAttachmentsOfSkin(skeleton, data->mainSkin, slotIndex, slotBone);
    for (int32_t i = 0; i < data->skinCount; ++i)
        SortPathAttachmentsOfSkin(skeleton, data->skins[i], slotIndex, slotBone);
    SortPathAttachment(skeleton, slot->attachment, slotBone);
    // Sorted ahead of the constraint's own entry, so that it starts from up-to-date world
    // transforms of the bones it moves.
    for (int32_t i = 0; i < constraint->boneListLength; ++i) SortBone(skeleton, constraint->bones[i]);
    FinishConstrainedBones(skeleton, SPINE_UPDATE_PATH_CONSTRAINT, constraint, constraint->bones,
                           constraint->boneListLength);
}

}  // namespace

// Rebuilds the list from nothing. With bones root, A and A's child B, and a path constraint on A
// whose path hangs on root, the result is root, A, constraint, B: B waits until A has been moved.
void SpineSkeleton_UpdateCache(SpineSkeleton* skeleton) {
    const int32_t constraintCount =
        skeleton->ikConstraintsCount + skeleton->transformConstraintsCount + skeleton->pathConstraintsCount;
    Spine_Free(skeleton->updateCache);
    skeleton->updateCacheCapacity = skeleton->boneCount + constraintCount;
    skeleton->updateCache = SPINE_CALLOC(SpineUpdateCacheEntry, static_cast<size_t>(skeleton->updateCacheCapacity));
    skeleton->updateCacheCount = 0;

    for (int32_t i = 0; i < skeleton->boneCount; ++i) {
        SpineBone* bone = skeleton->bones[i];
        // Skin-only bones start as sorted and inactive, which makes SortBone pass over them unless
        // the skin opens them below.
        bone->sorted = bone->data->skinOnly ? 1 : 0;
        bone->active = bone->data->skinOnly ? 0 : 1;
    }
    if (const SpineSkin* skin = skeleton->skin) {
        for (int32_t i = 0; i < skin->bones->size; ++i) {
            // Ancestors are opened too, since a bone's world transform builds on its parent's.
            for (SpineBone* bone = BoneAt(skeleton, skin->bones->items[i]); bone; bone = bone->parent) {
                bone->sorted = 0;
                bone->active = -1;
            }
        }
    }

    // At most one constraint is taken per order value, looked for among IK, then transform, then
    // path constraints. Orders are therefore expected to be unique and to run from 0 to
    // constraintCount - 1; a constraint outside that range gets no entry.
    for (int32_t order = 0; order < constraintCount; ++order) {
        bool found = false;
        for (int32_t i = 0; i < skeleton->ikConstraintsCount && !found; ++i) {
            if (skeleton->ikConstraints[i]->data->order != order) continue;
            SortIk(skeleton, skeleton->ikConstraints[i]);
            found = true;
        }
        for (int32_t i = 0; i < skeleton->transformConstraintsCount && !found; ++i) {
            if (skeleton->transformConstraints[i]->data->order != order) continue;
            SortTransform(skeleton, skeleton->transformConstraints[i]);
            found = true;
        }
        for (int32_t i = 0; i < skeleton->pathConstraintsCount && !found; ++i) {
            if (skeleton->pathConstraints[i]->data->order != order) continue;
            SortPath(skeleton, skeleton->pathConstraints[i]);
            found = true;
        }
    }

    // Picks up the bones that no constraint needed and those that SortReset opened again.
    for (int32_t i = 0; i < skeleton->boneCount; ++i) SortBone(skeleton, skeleton->bones[i]);
}

void SpineSkeleton_UpdateWorldTransform(SpineSkeleton* skeleton) {
    // The applied values restart from the local pose before the list runs, so changes made by
    // constraints in one update don't build up in the next.
    for (int32_t i = 0; i < skeleton->boneCount; ++i) {
        SpineBone* bone = skeleton->bones[i];
        bone->ax = bone->x;
        bone->ay = bone->y;
        bone->arotation = bone->rotation;
        bone->ascaleX = bone->scaleX;
        bone->ascaleY = bone->scaleY;
        bone->ashearX = bone->shearX;
        bone->ashearY = bone->shearY;
    }
    // Entries run strictly in list order, as later ones read world values written by earlier ones;
    // kind tells which type the untyped pointer has.
    for (int32_t i = 0; i < skeleton->updateCacheCount; ++i) {
        const SpineUpdateCacheEntry& entry = skeleton->updateCache[i];
        switch (entry.kind) {
            case SPINE_UPDATE_BONE: SpineBone_UpdateWorldTransform(static_cast<SpineBone*>(entry.object)); break;
            case SPINE_UPDATE_IK_CONSTRAINT:
                SpineIkConstraint_Update(static_cast<SpineIkConstraint*>(entry.object));
                break;
            case SPINE_UPDATE_PATH_CONSTRAINT:
                SpinePathConstraint_Update(static_cast<SpinePathConstraint*>(entry.object));
                break;
            case SPINE_UPDATE_TRANSFORM_CONSTRAINT:
                SpineTransformConstraint_Update(static_cast<SpineTransformConstraint*>(entry.object));
                break;
        }
    }
}

// ---- look-ups and skins ---------------------------------------------------------------

SpineBone* SpineSkeleton_FindBone(const SpineSkeleton* skeleton, const char* name) {
    if (!name) return nullptr;
    // Linear search with an exact, case-sensitive match; the first of several equal names wins.
    for (int32_t i = 0; i < skeleton->boneCount; ++i)
        if (strcmp(skeleton->bones[i]->data->name, name) == 0) return skeleton->bones[i];
    return nullptr;
}

SpineSlot* SpineSkeleton_FindSlot(const SpineSkeleton* skeleton, const char* name) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < skeleton->slotCount; ++i)
        if (strcmp(skeleton->slots[i]->data->name, name) == 0) return skeleton->slots[i];
    return nullptr;
}

// A null name clears the skin and succeeds; an unknown one returns false and leaves the present
// skin in place.
bool SpineSkeleton_SetSkinByName(SpineSkeleton* skeleton, const char* name) {
    if (!name) {
        SpineSkeleton_SetSkin(skeleton, nullptr);
        return true;
    }
    SpineSkin* skin = SpineSkeletonData_FindSkin(skeleton->data, name);
    if (!skin) return false;
    SpineSkeleton_SetSkin(skeleton, skin);
    return true;
}

// Passing null drops the skin but leaves the slots' attachments as they are; passing the current
// skin does nothing, not even a cache rebuild.
void SpineSkeleton_SetSkin(SpineSkeleton* skeleton, SpineSkin* skin) {
    if (skin == skeleton->skin) return;
    if (skin) {
        if (skeleton->skin) {
            SpineSkin_AttachAll(skin, skeleton, skeleton->skin);
        } else {
            // With no earlier skin to take over from, slots are filled by their setup attachment
            // names; a slot whose name the skin lacks keeps what it shows.
            for (int32_t i = 0; i < skeleton->slotCount; ++i) {
                SpineSlot* slot = skeleton->slots[i];
                if (!slot->data->setupAttachment) continue;
                if (SpineAttachment* attachment = SpineSkin_GetAttachment(skin, i, slot->data->setupAttachment))
                    SpineSlot_SetAttachment(slot, attachment);
            }
        }
    }
    // Stored before the rebuild, which reads it to decide which skin-only bones and constraints
    // are active.
    skeleton->skin = skin;
    SpineSkeleton_UpdateCache(skeleton);
}

SpineAttachment* SpineSkeleton_GetAttachment(const SpineSkeleton* skeleton, int32_t slotIndex, const char* name) {
    if (slotIndex == -1) return nullptr;
    if (skeleton->skin) {
        if (SpineAttachment* attachment = SpineSkin_GetAttachment(skeleton->skin, slotIndex, name)) return attachment;
    }
    // The data's main skin is the fallback, so the current skin needs to hold only what differs
    // from it.
    const SpineSkin* defaultSkin = skeleton->data ? skeleton->data->mainSkin : nullptr;
    return defaultSkin ? SpineSkin_GetAttachment(defaultSkin, slotIndex, name) : nullptr;
}
