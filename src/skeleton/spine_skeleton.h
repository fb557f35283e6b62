// The runtime skeleton and its bones: the per-instance pose made from a
// skeleton data record (spine_skeleton_data.h). A skeleton owns its bones,
// slots, constraints, draw order and update cache, and borrows its data and
// its skin. Posing (creation, the update cache and world transforms) works on
// these records; here is the attachment look-up that slots and skin changes
// share.
#pragma once

#include <cstdint>

#include "skeleton/spine_color.h"

struct SpineAttachment;
struct SpineBoneData;
struct SpineSkeleton;
struct SpineSkeletonData;
struct SpineSkin;
struct SpineSlot;
struct SpineIkConstraint;
struct SpineTransformConstraint;
struct SpinePathConstraint;

struct SpineBone {
    SpineBoneData* data;
    SpineSkeleton* skeleton;
    SpineBone* parent;  // null for the root
    int32_t childrenCount;
    SpineBone** children;  // owned array, not the children
    // Local transform (rotation and shears in degrees).
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    // The local values last used for the world transform.
    float ax, ay, arotation, ascaleX, ascaleY, ashearX, ashearY;
    // World transform: the matrix [a b; c d] and the origin (worldX, worldY).
    float a, b, worldX, c, d, worldY;
    int32_t sorted;  // update-cache bookkeeping
    int32_t active;  // non-zero: in use (a skin may activate a skin-only bone)
};

enum SpineUpdateCacheKind : int32_t {
    SPINE_UPDATE_BONE = 0,
    SPINE_UPDATE_IK_CONSTRAINT = 1,
    SPINE_UPDATE_PATH_CONSTRAINT = 2,
    SPINE_UPDATE_TRANSFORM_CONSTRAINT = 3,
};

struct SpineUpdateCacheEntry {
    SpineUpdateCacheKind kind;
    void* object;
};

struct SpineSkeleton {
    SpineSkeletonData* data;
    int32_t boneCount;
    SpineBone** bones;  // in the data's bone order
    SpineBone* root;    // bones[0], or null
    int32_t slotCount;
    SpineSlot** slots;      // in the data's slot order
    SpineSlot** drawOrder;  // the same slots, reordered by draw-order keys
    int32_t ikConstraintsCount;
    SpineIkConstraint** ikConstraints;
    int32_t transformConstraintsCount;
    SpineTransformConstraint** transformConstraints;
    int32_t pathConstraintsCount;
    SpinePathConstraint** pathConstraints;
    SpineSkin* skin;  // or null
    SpineColor color;
    float scaleX, scaleY;
    float x, y;
    int32_t updateCacheCount;
    int32_t updateCacheCapacity;
    SpineUpdateCacheEntry* updateCache;
};

// The attachment named name for the slot at slotIndex: the current skin's,
// else the data's default skin's (also consulted when a current skin lacks
// the entry), else null; null for slot index -1.
SpineAttachment* SpineSkeleton_GetAttachment(const SpineSkeleton* skeleton, int32_t slotIndex, const char* name);
