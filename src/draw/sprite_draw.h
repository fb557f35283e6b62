// Sprite drawing: the CSprite::Draw* operations (declared with CSprite in
// draw/sprite_table.h) pick the frame from an image index, cull it against
// the view's frustum where the operation culls, and hand it to the textured
// quad emitters (graphics/texture_emitters.h): GR_TPE_* with the frame's page
// entry, GR_Texture_* with its texture slot when the sprite has no page
// entries. A sprite whose nine-slice is enabled draws through it
// (draw/nine_slice.h) in Draw, DrawInstance, DrawInstanceSimple, DrawSimple
// and DrawStretched (at the frame's size times the scales, the simple forms at
// the frame's size, white; DrawStretched without origin), while DrawPos,
// DrawPart, DrawGeneral and DrawTiled refuse it. Skeleton and vector sprites
// have their own renderers, which draw nothing until they are built; the
// refusals and messages of those kinds apply already.
//
// Frames: n frames, image i selects i mod n (plus n when negative). Draw
// takes the floor of a real index; the instance and simple forms truncate.
// A negative index on a sprite driven by a sequence draws nothing, except in
// the instance forms.
//
// Culling (Draw, DrawInstance, DrawSimple, DrawInstanceSimple, DrawGeneral):
// off while the 2-D view flag is set and for skeleton sprites; otherwise the
// centre (x, y, depth) goes through the world matrix and the frame is dropped
// when it lies further than its radius (bounding radius x scale x the world
// matrix's largest column length) outside one of the six frustum planes.
#pragma once

#include <cstdint>

struct Plane;
class Instance;

// The instance whose drawing is in progress, null otherwise.
extern Instance* g_DrawingInstance;

// True unless the sphere lies wholly outside one of the six planes.
bool GR_SphereInFrustum(const Plane* planes, float x, float y, float z, float radius);
