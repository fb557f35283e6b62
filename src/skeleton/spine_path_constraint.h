// The path constraint: places a chain of bones along the cubic Bezier spline
// of a path attachment shown by its target slot, at a start position and
// successive spacings (fixed lengths or fractions of the path), and turns
// each bone toward the next position or along the path's tangent, mixed by
// mixX, mixY and mixRotate. The path is measured by its stored curve lengths
// or, for constant speed, re-measured each update by forward differencing.
//
// Scratch arrays are kept with the constraint and reallocated only when a
// needed size changes. Bones and target slot are found by name; a constraint
// lacking any stays inactive. A target slot not showing a path attachment
// turns the constraint off for that update.
#pragma once

#include <cstdint>

struct SpineBone;
struct SpineSlot;
struct SpineSkeleton;
struct SpinePathAttachment;
struct SpinePathConstraintData;

struct SpinePathScratch {
    int32_t count;
    float* items;
};

struct SpinePathConstraint {
    SpinePathConstraintData* data;
    int32_t boneListLength;
    SpineBone** bones;  // owned array
    SpineSlot* target;
    float position, spacing, mixRotate, mixX, mixY;
    SpinePathScratch spaces, positions, world, curves, lengths;
    float segmentLengths[10];
    int32_t active;
};

SpinePathConstraint* SpinePathConstraint_Create(SpinePathConstraintData* data, const SpineSkeleton* skeleton);
void SpinePathConstraint_Dispose(SpinePathConstraint* constraint);
void SpinePathConstraint_Update(SpinePathConstraint* constraint);
// One (x, y, angle) triple per space along path, in space order; the array
// belongs to the constraint. Null for a path without a whole curve or with
// fewer stored lengths than curves (the update then leaves the bones alone).
float* SpinePathConstraint_PlaceAlongPath(SpinePathConstraint* constraint, SpinePathAttachment* path,
                                          int32_t spaceCount, bool tangents);
bool SpinePathConstraint_IsComplete(const SpinePathConstraint* constraint);
