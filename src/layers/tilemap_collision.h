// The tile-map collision tests the world's collision queries call
// (TilemapCollisionServices in world/collision_queries.h), installed by
// TilemapCollision_Install (the layers plug-in does it).
//
// A map is the tile-map element of that id in the target room with cells;
// anything else is no hit. A missing tile set raises "<test>() - could not
// find tileset for this map". The tile set's collision sprite is the sprite
// of the tile set's name; without one, or without frames, nothing hits; its
// frame-0 mask covers the whole tile-set image, and its collision kind 1
// (precise) makes tiles precise. A cell is solid when its index (after the
// global and the map's masks) is not 0 and its frame-table entry for the
// map's frame is not 0. Precise tests map the cell onto the tile's image
// rectangle turned by the mirror, flip and rotate bits (TileQuad) and test
// through draw/collision_masks.h; imprecise ones take the solid cell's box.
// - point: the cell under the point, clamped into the map (a point outside
//   tests the nearest edge cell);
// - rectangle, ellipse, line: the cells of the shape's box; without prec a
//   rectangle hits any solid cell there, an ellipse or line one whose box it
//   meets; a precise line is clipped to each column's x range before its
//   rows are found and walked;
// - instance: the cells of the instance's box, precise when asked and either
//   side is precise, else the rounded box overlap.
// Ordered lists key a tile map by its element position.
#pragma once

#include <cstdint>

struct TileQuad;
struct CSprite;

void TilemapCollision_Install();

// The quad of a tile: cell (left, top) of size tw x th in the room, image
// frame `frame` of a tile-set mask `columns` tiles wide, turned by the word's
// bits 28-30; bits and size of the mask as given.
void Tilemap_TileQuad(TileQuad* quad, float left, float top, float tw, float th, int32_t frame, int32_t columns,
                      uint32_t word, const uint8_t* bits, int32_t maskWidth, int32_t maskHeight);
