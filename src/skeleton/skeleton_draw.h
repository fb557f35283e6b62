// Skeleton drawing: a skeleton sprite's slots go to the vertex batcher in
// draw order as textured triangles (24-byte vertices: x, y, z, colour
// 0xAABBGGRR not premultiplied, u, v), tinted by the draw colour and alpha and
// by the skeleton's, slot's and attachment's colours, and rotated by the
// angle about the skeleton's position. Per-slot blend modes apply only while
// the process-wide switch is on (the four blend states are saved and
// restored around a pass); a clipping attachment clips the slots after it up
// to its end slot; a shader with the uniform "wf_SpineTintBlackColour" gets
// the slot's dark colour times the draw colour, set (after a batch flush)
// only when it or the shader changes.
//
// The draw entries pose a state first: the drawing instance's own (the
// sprite forms with g_DrawingInstance set) or a temporary one. Also here:
// the bounds' outlines (collision drawing) and the slots under a point.
// Main thread only.
#pragma once

#include <cstdint>

class Instance;
class SkeletonInstance;
struct CSprite;
struct SpineSkeleton;
struct SpineSkeletonBounds;
struct SkeletonSpriteData;

bool SkeletonDraw_BlendModes();
void SkeletonDraw_SetBlendModes(bool on);

// The sprite forms' renderer: the drawing instance's state when there is
// one, else a temporary state with the first animation and default skin.
void SkeletonDraw_Sprite(const CSprite* sprite, uint32_t colour, float frame, float x, float y, float xscale,
                         float yscale, float angle, float alpha);
// Animation and skin set by name (null: the first animation, the default
// skin) on the instance's state when given and it has one, else on a
// temporary state; posed at the frame and drawn.
void SkeletonDraw_WithState(const CSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                            Instance* inst, float frame, float x, float y, float xscale, float yscale, float angle,
                            float alpha);
// A temporary state posed at a time in seconds into the animation.
void SkeletonDraw_AtTime(const CSprite* sprite, const char* animation, const char* skin, uint32_t colour,
                         float seconds, float x, float y, float xscale, float yscale, float angle, float alpha);
// A temporary copy of the source state, with another animation and skin and
// the source's slot attachments.
void SkeletonDraw_InstanceCopy(const CSprite* sprite, const SkeletonInstance& source, const char* animation,
                               const char* skin, uint32_t colour, float frame, float x, float y, float xscale,
                               float yscale, float angle, float alpha);
// A temporary state posed, its bounds' outlines drawn.
void SkeletonDraw_CollisionAt(const CSprite* sprite, const char* animation, float frame, float x, float y,
                              float xscale, float yscale, float angle);
void SkeletonDraw_Slots(SkeletonSpriteData* data, SpineSkeleton* skeleton, uint32_t colour, float alpha, float angle,
                        float x, float y);
// The bounds' box and every polygon, in the draw colour at the current depth.
void SkeletonDraw_Collision(const SpineSkeletonBounds* bounds);
// Fills the ds_list with the names of the slots whose attachment holds the
// point, topmost first.
void SkeletonDraw_FindSlotsAtPoint(const CSprite* sprite, Instance* inst, const char* animation, const char* skin,
                                   int32_t list, float frame, float x, float y, float xscale, float yscale,
                                   float angle, float px, float py);
// skeleton_find_slot's core: the instance's image index wrapped into its
// track 0's length, its pose, the point. False unless the sprite is a
// skeleton sprite and the instance is given.
bool SkeletonInstance_FindSlotAt(const CSprite* sprite, Instance* inst, int32_t list, float px, float py);
