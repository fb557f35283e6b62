// The runtime skeleton and its bones: the per-instance pose made from a
// skeleton data record (spine_skeleton_data.h). A skeleton owns its bones,
// slots, constraints, draw order and update cache, and borrows its data and
// its skin. Posing (creation, the update cache and world transforms) works on
// these records.
//
// Update cache: built at creation and after every skin change, it lists the
// bones and constraints in the order they must run (each bone after its
// parent, each constraint after the bones it reads and before the bones that
// hang below the ones it moves), so the per-frame update is one linear walk.
// Bones a skin must list (skin-only) stay inactive, and out of the cache,
// until such a skin is set; constraints follow the same rule and are also
// inactive while their target bone is inactive or any of their bones or their
// target is missing.
//
// The y-down switch: one process-wide flag read by every world-transform
// computation; non-zero flips the skeleton's y scale so that poses come out
// with y pointing down. It is 0 at start; the engine sets it to 1 when it
// installs the runtime's allocation hooks, before any skeleton is read, and
// nothing sets it back.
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

// ---- bones --------------------------------------------------------------------------

void SpineBone_SetYDown(int32_t value);
int32_t SpineBone_GetYDown();

// A bone in its setup pose: local values copied from the data, a = d = 1,
// everything else 0; no children array yet (the skeleton makes it).
SpineBone* SpineBone_Create(SpineBoneData* data, SpineSkeleton* skeleton, SpineBone* parent);
// Frees the children array and the bone.
void SpineBone_Dispose(SpineBone* bone);
// The world transform from the applied values.
void SpineBone_UpdateWorldTransform(SpineBone* bone);
// Stores the seven values as the applied transform and computes the world
// transform by the bone data's transform mode.
void SpineBone_UpdateWorldTransformWith(SpineBone* bone, float x, float y, float rotation, float scaleX, float scaleY,
                                        float shearX, float shearY);
// Recomputes the applied transform from the world transform (after a
// constraint moved the bone in world space).
void SpineBone_UpdateAppliedTransform(SpineBone* bone);
void SpineBone_WorldToLocal(const SpineBone* bone, float worldX, float worldY, float* localX, float* localY);
void SpineBone_LocalToWorld(const SpineBone* bone, float localX, float localY, float* worldX, float* worldY);
// Degrees.
float SpineBone_GetWorldRotationX(const SpineBone* bone);
float SpineBone_GetWorldRotationY(const SpineBone* bone);
float SpineBone_GetWorldScaleX(const SpineBone* bone);
float SpineBone_GetWorldScaleY(const SpineBone* bone);

// ---- skeletons ------------------------------------------------------------------------

// Bones, slots (with their setup attachments), constraints, draw order and
// update cache made from data; white, scale 1, at (0, 0), no skin.
SpineSkeleton* SpineSkeleton_Create(SpineSkeletonData* data);
void SpineSkeleton_Dispose(SpineSkeleton* skeleton);
void SpineSkeleton_UpdateCache(SpineSkeleton* skeleton);
// Applied values = local values for every bone, then the cache in order.
void SpineSkeleton_UpdateWorldTransform(SpineSkeleton* skeleton);
SpineBone* SpineSkeleton_FindBone(const SpineSkeleton* skeleton, const char* name);
SpineSlot* SpineSkeleton_FindSlot(const SpineSkeleton* skeleton, const char* name);
// False (nothing changed) when a name is given and no skin has it; a null
// name removes the current skin.
bool SpineSkeleton_SetSkinByName(SpineSkeleton* skeleton, const char* name);
// Nothing when skin is already current. Otherwise the new skin's attachments
// replace the old skin's where those are shown (without an old skin: the
// slots' setup attachments found in the new skin), then the cache is rebuilt.
void SpineSkeleton_SetSkin(SpineSkeleton* skeleton, SpineSkin* skin);

// The attachment named name for the slot at slotIndex: the current skin's,
// else the data's default skin's (also consulted when a current skin lacks
// the entry), else null; null for slot index -1.
SpineAttachment* SpineSkeleton_GetAttachment(const SpineSkeleton* skeleton, int32_t slotIndex, const char* name);
