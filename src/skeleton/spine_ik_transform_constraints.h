// IK and transform constraints: the per-skeleton state of the constraint
// data records, run by the skeleton's update cache after the bones they read.
//
// An IK constraint bends one bone, or a parent and child, so that the chain
// reaches its target bone; a transform constraint pulls its bones' rotation,
// translation, scale and shear toward the target's, in world or local space,
// absolutely or on top of their own values. Both keep the pose values their
// timelines write (mixes, bend direction, softness), copied from the data at
// creation. Angle arithmetic is in radians inside, degrees in the bones.
//
// Bones and target are found by name in the skeleton; a constraint with any
// of them missing stays inactive and its update does nothing.
#pragma once

#include <cstdint>

struct SpineBone;
struct SpineSkeleton;
struct SpineIkConstraintData;
struct SpineTransformConstraintData;

struct SpineIkConstraint {
    SpineIkConstraintData* data;
    int32_t boneListLength;  // 1 or 2
    SpineBone** bones;       // owned array
    SpineBone* target;
    int32_t bendSign;
    int32_t compress, stretch;
    float mix, softness;
    int32_t active;
};

struct SpineTransformConstraint {
    SpineTransformConstraintData* data;
    int32_t boneListLength;
    SpineBone** bones;  // owned array
    SpineBone* target;
    float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    int32_t active;
};

SpineIkConstraint* SpineIkConstraint_Create(SpineIkConstraintData* data, const SpineSkeleton* skeleton);
void SpineIkConstraint_Dispose(SpineIkConstraint* constraint);
void SpineIkConstraint_Update(SpineIkConstraint* constraint);
// One bone turns (and with compress or stretch scales) toward the target.
void SpineIkConstraint_ApplyOne(SpineBone* bone, float targetX, float targetY, bool compress, bool stretch,
                                bool uniform, float alpha);
// Parent and child bend toward the target; bendSign picks the side.
void SpineIkConstraint_ApplyTwo(SpineBone* parent, SpineBone* child, float targetX, float targetY, int32_t bendSign,
                                bool stretch, bool uniform, float softness, float alpha);

SpineTransformConstraint* SpineTransformConstraint_Create(SpineTransformConstraintData* data,
                                                          const SpineSkeleton* skeleton);
void SpineTransformConstraint_Dispose(SpineTransformConstraint* constraint);
void SpineTransformConstraint_Update(SpineTransformConstraint* constraint);

// True when every bone and the target were found (a constraint that lacks
// one is never run).
bool SpineIkConstraint_IsComplete(const SpineIkConstraint* constraint);
bool SpineTransformConstraint_IsComplete(const SpineTransformConstraint* constraint);
