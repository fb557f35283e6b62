// Runtime slots: the per-skeleton state of a slot (its colours, its current
// attachment and its deform values), made when the skeleton is made and
// disposed with it.
//
// The deform-keeping rule: changing a slot's attachment drops its deform
// values unless the old and the new attachment are both vertex attachments
// with the same deform source (a mesh and a linked mesh that inherits its
// deform), so deform keys written for one keep applying to the other.
#pragma once

#include <cstdint>

#include "skeleton/spine_color.h"

struct SpineAttachment;
struct SpineBone;
struct SpineSlotData;

struct SpineSlot {
    SpineSlotData* data;
    SpineBone* bone;  // the runtime bone the slot hangs on
    SpineColor color;
    SpineColor* dark;             // owned; present exactly when the data has a dark colour
    SpineAttachment* attachment;  // no reference held
    int32_t attachmentMark;       // written by the animation state
    int32_t deformFloatCapacity;
    int32_t deformFloatCount;  // 0: no deform
    float* deform;             // owned
};

// A slot in its setup pose: the data's colours, and the attachment the data
// names looked up through the bone's skeleton (SpineSkeleton_GetAttachment),
// when the data names one and a bone is given.
SpineSlot* SpineSlot_Create(SpineSlotData* data, SpineBone* bone);
// Frees the deform array, the dark colour and the slot.
void SpineSlot_Dispose(SpineSlot* slot);
// Shows attachment (null allowed), by the deform-keeping rule above.
void SpineSlot_SetAttachment(SpineSlot* slot, SpineAttachment* attachment);
