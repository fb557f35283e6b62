/*
 * Creates a slot in its setup pose, swaps its attachment and frees it. A change of attachment also
 * decides whether the stored deform values survive.
 */
#include "skeleton/spine_slot.h"

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"

SpineSlot* SpineSlot_Create(SpineSlotData* data, SpineBone* bone) {
    SpineSlot* slot = SPINE_NEW(SpineSlot);
    slot->data = data;
    slot->bone = bone;
    SpineColor_SetFromColor(&slot->color, &data->color);
    if (data->dark) {
        slot->dark = SpineColor_Create();
        SpineColor_SetFromColor(slot->dark, data->dark);
    }
    // The look-up goes through the bone's skeleton, so without one the slot starts with no
    // attachment.
    if (data->setupAttachment && bone && bone->skeleton) {
        slot->attachment = SpineSkeleton_GetAttachment(bone->skeleton, data->index, data->setupAttachment);
        slot->deformFloatCount = 0;
    }
    return slot;
}

void SpineSlot_Dispose(SpineSlot* slot) {
    if (!slot) return;
    Spine_Free(slot->deform);
    Spine_Free(slot->dark);
    Spine_Free(slot);
}

void SpineSlot_SetAttachment(SpineSlot* slot, SpineAttachment* attachment) {
    SpineAttachment* current = slot->attachment;
    // Setting the attachment already shown leaves its deform values alone, whatever its kind.
    if (attachment == current) return;
    const bool keepDeform = attachment && current && SpineAttachment_IsVertexAttachment(attachment) &&
                            SpineAttachment_IsVertexAttachment(current) &&
                            static_cast<SpineVertexAttachment*>(attachment)->deformSource ==
                                static_cast<SpineVertexAttachment*>(current)->deformSource;
    // A zero count drops the values but keeps the array and its capacity.
    if (!keepDeform) slot->deformFloatCount = 0;
    slot->attachment = attachment;
}
