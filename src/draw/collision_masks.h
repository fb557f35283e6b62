// Collision masks and the precise (per-pixel) collision tests of sprites.
//
// A mask is one bit per pixel: `height` rows of (width + 7) / 8 bytes, most
// significant bit first, a set bit solid. A sprite reads its masks in place
// from the game file (CSprite::fileMasks) or, once built at run time
// (CSprite::masks, CSprite::masksBuilt), from its own; run-time masks take
// precedence. Only sprites of collision kind 1 (precise) are read through
// their masks: the other kinds are solid everywhere inside their frame box,
// and so is a frame without a mask.
//
// The CSprite members (declared with CSprite in draw/sprite_table.h) are:
//   GetFrameMask / MaskPixel    a frame's mask (frame wrapped into the masks,
//                               negative from the end) and one of its bits;
//   BuildRuntimeMasks           after a sprite is made or changed at run time
//                               (the run-time sprites code calls it): one mask
//                               per frame bitmap, from alpha, for precise
//                               transparent bitmap sprites of their own frames;
//   CreateCollisionMask         the core of sprite_collision_mask: the box by
//                               mode (0 automatic over alpha above the
//                               tolerance, cropping owned page entries; 1 full;
//                               2 given, clamped) and the masks by shape (0
//                               alpha, 1 none, 2 ellipse, 3 diamond of the box).
//                               Without separate masks one mask serves every
//                               frame: the union of all frames;
//   GetScaledBBox               the frame box scaled, relative to the origin,
//                               with the nine-slice remapping of the edges and
//                               the integer-edge option (g_IntegerBBoxOption);
//   PreciseCollision            two instances' frames sampled at pixel centres
//                               over the overlap of their room boxes, rotated
//                               where an angle differs from 0 by more than the
//                               maths epsilon (g_MathEpsilon);
//   PreciseCollisionIntegerEdge the whole-pixel form (integer-edge option);
//   CollisionPoint, -Rectangle, -Ellipse, -Line
//                               an instance's frame against a shape, the
//                               instance's position rounded by the caller.
// A zero scale never collides. Samplers compute in double precision with
// std::floor and std::ceil, so positions far beyond +-32768 sample correctly.
//
// The world reaches these through its CollisionMaskServices
// (world/collision_tests.h), which the sprites plug-in fills
// (CollisionMasks_Services). The tile-map collision code (above this layer)
// calls the tile tests below directly with the quad of each tile it tests.
// tools/make_collision_mask_fixture.py models every test here in numpy.
#pragma once

#include <cstdint>

#include "world/collision_tests.h"

struct CSprite;

// Bytes per mask row and the bit of pixel (x, y); the caller keeps (x, y)
// inside the mask.
inline int32_t CollisionMask_RowBytes(int32_t width) { return (width + 7) / 8; }
inline int32_t CollisionMask_Bit(const uint8_t* bits, int32_t rowBytes, int32_t x, int32_t y) {
    return (bits[int64_t(y) * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

// Mask shapes of CSprite::CreateCollisionMask.
enum CollisionMaskShape : int32_t {
    MASK_SHAPE_PRECISE = 0,
    MASK_SHAPE_RECTANGLE = 1,
    MASK_SHAPE_ELLIPSE = 2,
    MASK_SHAPE_DIAMOND = 3,
};

// An instance as the precise tests see it: its collision sprite and frame,
// its room-space box (left, top, right, bottom) and its transform.
struct SpritePose {
    const CSprite* sprite;
    int32_t frame;
    const float* bbox;
    float x, y, xscale, yscale, angle;
};

// One tile of a tile map: the room-space corners of its cell (top-left,
// top-right, bottom-right, bottom-left) and the same corners in the pixels
// of the tile set's mask (permuted by the tile's mirror, flip and rotate
// bits), with that mask (null: the tile is solid) and its size. A room point
// maps linearly into the mask; it counts when each mapped coordinate lies in
// the range of mask corners 0, 1 and 2 (lower end inclusive) and its bit is set.
struct TileQuad {
    float roomX[4], roomY[4];
    float maskX[4], maskY[4];
    const uint8_t* bits;
    int32_t maskWidth, maskHeight;
};

// Whether a room point hits the tile (the mapping above).
bool TileQuad_Hits(const TileQuad& quad, double x, double y);

// The tile tests: the overlap of the tile's room rectangle with the shape's
// bounding box sampled at pixel centres (the line walks its longer axis one
// unit at a time across the tile); true at the first sample that hits the tile
// and (for the ellipse) lies inside the ellipse or (for the instance) is
// solid in the instance's frame as CSprite::PreciseCollision samples it.
bool Tilemap_TestInstanceMask(const TileQuad& quad, const SpritePose& instance);
bool Tilemap_TestRectangle(const TileQuad& quad, float x1, float y1, float x2, float y2);
bool Tilemap_TestEllipse(const TileQuad& quad, float x1, float y1, float x2, float y2);
bool Tilemap_TestLine(const TileQuad& quad, float x1, float y1, float x2, float y2);

// Geometric tests without masks; box = (left, top, right, bottom). The
// ellipse is the one inscribed in (x1, y1)-(x2, y2), tested at whole
// positions of the overlap; the line is walked along its longer axis over
// the box's span (left and top edges inclusive, right and bottom exclusive).
bool Collision_BoxIntersectsEllipse(const float box[4], float x1, float y1, float x2, float y2);
bool Collision_BoxIntersectsLine(const float box[4], float x1, float y1, float x2, float y2);

// The world's per-pixel stage and the nine-slice box, answered from the
// sprite table (the skeleton entries stay null).
CollisionMaskServices CollisionMasks_Services();
void CollisionMasks_NineSliceBBox(int32_t spriteIndex, float xscale, float yscale, float out[4]);
