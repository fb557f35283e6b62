// The geometric tests that decide whether an instance touches a point, a
// rectangle, an ellipse, a line or another instance. Each compares the
// instance's bounding box first, then, by the collision mode of its collision
// sprite (the mask sprite, else its sprite) and whether the caller asked for
// precision: 0 box only, 1 per-pixel masks, 2 the rotated rectangle (oriented
// box, built here), 3 skeleton bounds.
//
// The sprite's box, origin, frame count, mode and nine-slice box are read
// through the instance services' sprite entries (value/instance.h). The
// per-pixel and skeleton stages come through CollisionMaskServices; while an
// entry is null that stage answers from the box stage before it. The sprites
// plug-in fills the per-pixel entries from the sprites' masks
// (draw/collision_masks.h); the skeleton entries wait for the skeleton runtime.
//
// The game's whole-pixel boxes option (g_IntegerBBoxOption) widens the right
// and bottom edges by 1 in the comparisons; without it they are narrowed by
// 0.00001. All arithmetic is in 32-bit floats; "rounded" is to the nearest
// integer, ties to even. Removed instances (destroyed or awaiting the
// destruction pass) and sprites without frames never collide.
#pragma once

#include <cstdint>

#include "world/collision_tree.h"

class Instance;
class SkeletonInstance;

enum CollisionMode : int32_t {
    COLLISION_MODE_BOX = 0,
    COLLISION_MODE_PRECISE = 1,
    COLLISION_MODE_ROTATED = 2,
    COLLISION_MODE_SKELETON = 3,
};

// What a precise test is given of an instance.
struct CollisionMaskPose {
    int32_t spriteIndex;
    float imageIndex;
    const float* bbox;  // i_bbox
    float x, y;         // rounded position for the point, rectangle, ellipse and line tests
    float xscale, yscale, angle;
};

// The per-pixel and skeleton stages; each entry may be null.
struct CollisionMaskServices {
    bool (*collisionPoint)(const CollisionMaskPose& pose, float px, float py);
    bool (*collisionRectangle)(const CollisionMaskPose& pose, float x1, float y1, float x2, float y2);
    bool (*collisionEllipse)(const CollisionMaskPose& pose, float x1, float y1, float x2, float y2);
    bool (*collisionLine)(const CollisionMaskPose& pose, float x1, float y1, float x2, float y2);
    // Two instances' masks; integer: the whole-pixel boxes form.
    bool (*collisionSprite)(const CollisionMaskPose& a, const CollisionMaskPose& b, bool integer);
    // Skeleton bounding polygons against a shape, a mask or another skeleton.
    bool (*skeletonPoint)(SkeletonInstance* s, const Instance* inst, float px, float py);
    bool (*skeletonRectangle)(SkeletonInstance* s, const Instance* inst, float x1, float y1, float x2, float y2);
    bool (*skeletonEllipse)(SkeletonInstance* s, const Instance* inst, float x1, float y1, float x2, float y2);
    bool (*skeletonLine)(SkeletonInstance* s, const Instance* inst, float x1, float y1, float x2, float y2);
    bool (*skeletonSkeleton)(SkeletonInstance* a, const Instance* ia, SkeletonInstance* b, const Instance* ib);
    bool (*skeletonMask)(SkeletonInstance* s, const Instance* is, const CollisionMaskPose& other);
};
void Collision_SetMaskServices(const CollisionMaskServices& services);
const CollisionMaskServices& Collision_GetMaskServices();

// Corners (left, top), (right, top), (right, bottom), (left, bottom).
struct OrientedBox {
    float x[4], y[4];
};

bool Instance_CollidesWithPoint(Instance* inst, bool precise, float px, float py);
bool Instance_CollidesWithRectangle(Instance* inst, bool precise, float x1, float y1, float x2, float y2);
bool Instance_CollidesWithEllipse(Instance* inst, bool precise, float x1, float y1, float x2, float y2);
bool Instance_CollidesWithLine(Instance* inst, bool precise, float x1, float y1, float x2, float y2);
// Always precise; updateBoxes recomputes dirty boxes first (tree updated).
bool Instance_CollidesWithInstance(Instance* a, Instance* b, bool updateBoxes);
// The skeleton case: s uses skeleton collision.
bool Instance_MasksOverlap(Instance* s, Instance* o, bool precise);

// ((px - cx) / rx)^2 + ((py - cy) / ry)^2 <= 1 in double precision.
bool Ellipse_ContainsPoint(const CollisionRect& rect, float px, float py);

// False when the instance has no collision sprite.
bool Instance_GetOrientedBox(Instance* inst, OrientedBox* out);
bool OBB_Intersects(const OrientedBox& a, const OrientedBox& b);
bool OBB_ContainsPoint(const OrientedBox& box, float px, float py);
bool OBB_IntersectsEllipse(const OrientedBox& box, float cx, float cy, float rx, float ry);
bool OBB_IntersectsLine(const OrientedBox& box, float x1, float y1, float x2, float y2);
bool Instance_OrientedBoxesOverlap(Instance* a, Instance* b);
bool Instance_OrientedBoxHitsPoint(Instance* inst, float px, float py);
bool Instance_OrientedBoxHitsRectangle(Instance* inst, float x1, float y1, float x2, float y2);
bool Instance_OrientedBoxHitsEllipse(Instance* inst, float x1, float y1, float x2, float y2);
bool Instance_OrientedBoxHitsLine(Instance* inst, float x1, float y1, float x2, float y2);

// Removed: destroyed or awaiting the destruction pass.
bool Instance_IsRemoved(const Instance* inst);
