// The setup pose of a skeleton: the skeleton data record built once by the
// skeleton JSON reader and shared, read-only, by every runtime skeleton made
// from it, by its animations and by the engine's per-sprite and per-instance
// state; and its bone, slot and constraint data records.
//
// Conventions of every record here: allocated zeroed through Spine_Calloc and
// freed through Spine_Free; names and texts are owned NUL-terminated copies;
// counts and indices are int32; flags are int32 (0 false, non-zero true); a
// list is a count and an owned array of pointers in document order. Records
// point at one another (parent, boneData, target, defaultSkin) without
// owning; the skeleton data owns every record in its lists.
//
// Find-by-name returns the first record in list order whose name equals the
// given text byte for byte (letter case matters), or null.
#pragma once

#include <cstdint>

#include "skeleton/spine_color.h"

struct SpineSkin;
struct SpineEventData;
struct SpineAnimation;

enum SpineTransformMode : int32_t {
    SPINE_TRANSFORM_NORMAL = 0,
    SPINE_TRANSFORM_ONLY_TRANSLATION = 1,
    SPINE_TRANSFORM_NO_ROTATION_OR_REFLECTION = 2,
    SPINE_TRANSFORM_NO_SCALE = 3,
    SPINE_TRANSFORM_NO_SCALE_OR_REFLECTION = 4,
};

enum SpineBlendMode : int32_t {
    SPINE_BLEND_NORMAL = 0,
    SPINE_BLEND_ADDITIVE = 1,
    SPINE_BLEND_MULTIPLY = 2,
    SPINE_BLEND_SCREEN = 3,
};

enum SpinePositionMode : int32_t { SPINE_POSITION_FIXED = 0, SPINE_POSITION_PERCENT = 1 };

enum SpineSpacingMode : int32_t {
    SPINE_SPACING_LENGTH = 0,
    SPINE_SPACING_FIXED = 1,
    SPINE_SPACING_PERCENT = 2,
    SPINE_SPACING_PROPORTIONAL = 3,
};

enum SpineRotateMode : int32_t { SPINE_ROTATE_TANGENT = 0, SPINE_ROTATE_CHAIN = 1, SPINE_ROTATE_CHAIN_SCALE = 2 };

// ---- bones ----------------------------------------------------------------------------

struct SpineBoneData {
    int32_t index;          // position in the skeleton data's bone list
    char* name;
    SpineBoneData* parent;  // null for the root; always earlier in the list
    float length, x, y;     // scaled by the reader's scale
    float rotation;         // degrees
    float scaleX, scaleY;
    float shearX, shearY;   // degrees
    SpineTransformMode inheritMode;
    int32_t skinOnly;       // active only while a skin that lists it is set
    SpineColor color;       // all 0 until the document gives one
};

// Index, a copy of the name and the parent; scale 1, everything else 0.
SpineBoneData* SpineBoneData_Create(int32_t index, const char* name, SpineBoneData* parent);
void SpineBoneData_Dispose(SpineBoneData* data);

// ---- slots ----------------------------------------------------------------------------

struct SpineSlotData {
    int32_t index;
    char* name;
    SpineBoneData* boneData;
    char* setupAttachment;  // name of the setup-pose attachment, or null
    SpineColor color;       // white at creation
    SpineColor* dark;       // owned; present means two-colour tinting
    SpineBlendMode blend;
};

// White, no attachment name, no dark colour, blend normal.
SpineSlotData* SpineSlotData_Create(int32_t index, const char* name, SpineBoneData* boneData);
// Replaces the setup attachment name with a copy of name (null clears it).
void SpineSlotData_SetAttachmentName(SpineSlotData* data, const char* name);
void SpineSlotData_Dispose(SpineSlotData* data);

// ---- constraints ----------------------------------------------------------------------
// Each constraint's bone list is owned; the bones are not.

struct SpineIkConstraintData {
    char* name;
    int32_t order;  // position in the update order
    int32_t skinOnly;
    int32_t boneListLength;
    SpineBoneData** bones;  // one or two
    SpineBoneData* target;
    int32_t bendSign;       // +1 or -1
    int32_t compress, stretch, uniform;
    float mix;
    float softness;
};

struct SpineTransformConstraintData {
    char* name;
    int32_t order;
    int32_t skinOnly;
    int32_t boneListLength;
    SpineBoneData** bones;
    SpineBoneData* target;
    float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    float rotationOffset, xOffset, yOffset, scaleXOffset, scaleYOffset, shearYOffset;
    int32_t relative, local;
};

struct SpinePathConstraintData {
    char* name;
    int32_t order;
    int32_t skinOnly;
    int32_t boneListLength;
    SpineBoneData** bones;
    SpineSlotData* target;  // the slot whose path attachment is followed
    SpinePositionMode positionMode;
    SpineSpacingMode spacingMode;
    SpineRotateMode rotateMode;
    float rotationOffset, position, spacing, mixRotate, mixX, mixY;
};

// A copy of the name; bend sign +1 and mix 1, everything else 0.
SpineIkConstraintData* SpineIkConstraintData_Create(const char* name);
// A copy of the name, everything else 0 (the reader supplies its defaults).
SpineTransformConstraintData* SpineTransformConstraintData_Create(const char* name);
SpinePathConstraintData* SpinePathConstraintData_Create(const char* name);
// Each frees the name, the bone list and the record.
void SpineIkConstraintData_Dispose(SpineIkConstraintData* data);
void SpineTransformConstraintData_Dispose(SpineTransformConstraintData* data);
void SpinePathConstraintData_Dispose(SpinePathConstraintData* data);

// ---- the skeleton data ----------------------------------------------------------------

struct SpineSkeletonData {
    char* version;  // the editor version ("spine"), stored, never checked
    char* hash;
    float x, y, width, height;  // the setup pose's bounds
    float fps;                  // 30 unless the document says otherwise
    char* imageFolder;
    char* audioFile;

    int32_t boneListLength;
    SpineBoneData** bones;
    int32_t slotListCount;
    SpineSlotData** slots;  // in the setup pose's draw order
    int32_t skinCount;
    SpineSkin** skins;
    SpineSkin* mainSkin;    // the skin named "default", or null; one of skins
    int32_t eventCount;
    SpineEventData** events;
    int32_t animationCount;
    SpineAnimation** animations;
    int32_t ikCount;
    SpineIkConstraintData** ikList;
    int32_t transformCount;
    SpineTransformConstraintData** transformList;
    int32_t pathCount;
    SpinePathConstraintData** pathList;
};

// An empty record (fps 30; the reader writes the header over it).
SpineSkeletonData* SpineSkeletonData_Create();
// Frees, in this order, the bones, slots, skins, event data, animations and
// the IK, transform and path constraint data (each list's records, then the
// list), then the hash, version, image folder and audio file texts and the
// record. Every skeleton made from the data must be gone first.
void SpineSkeletonData_Dispose(SpineSkeletonData* data);

SpineBoneData* SpineSkeletonData_FindBone(const SpineSkeletonData* data, const char* name);
SpineSlotData* SpineSkeletonData_FindSlot(const SpineSkeletonData* data, const char* name);
SpineSkin* SpineSkeletonData_FindSkin(const SpineSkeletonData* data, const char* name);
SpineEventData* SpineSkeletonData_FindEvent(const SpineSkeletonData* data, const char* name);
SpineAnimation* SpineSkeletonData_FindAnimation(const SpineSkeletonData* data, const char* name);
SpineIkConstraintData* SpineSkeletonData_FindIkConstraint(const SpineSkeletonData* data, const char* name);
SpineTransformConstraintData* SpineSkeletonData_FindTransformConstraint(const SpineSkeletonData* data,
                                                                        const char* name);
SpinePathConstraintData* SpineSkeletonData_FindPathConstraint(const SpineSkeletonData* data, const char* name);
