// The tile-map rows of the layer built-in table (layer_tilemap_*, tilemap_*,
// draw_tilemap, draw_tile) and the tile data word rows (tile_set_*,
// tile_get_*), in the table's order, in three runs: the first nine
// (layer_tilemap_get_id .. tilemap_set_at_pixel), the next thirty-one
// (tilemap_get_tileset .. tile_get_rotate, the global-mask pair among them).
//
// Beyond the shared steps (layer_builtin_support.h):
// - tile maps given to scripts are references of type REFID_BACKGROUND whose
//   index is the element id (-1: none); arguments may be that or the number;
// - a cell is written as the whole word given; only the tile-count test of
//   tilemap_set and tilemap_set_at_pixel looks at the index, after the global
//   and the map's masks, and only when the tile set exists;
// - room positions map to cells in single precision: outside the map (the
//   right and bottom edges included, or any position when a tile side is 0)
//   gives the default quietly; the at-pixel get and set clamp the cell into
//   the map;
// - resizing keeps the top-left block and makes both sides at least 1;
// - draw_tilemap and draw_tile draw at the forced depth while it is on, else
//   at the calling instance's depth; draw_tilemap places the map's top-left
//   corner at (x, y), ignoring its own position and its layer's offset;
// - words given out by the tile_set_* rows are signed 32-bit numbers; words
//   read from cells and masks are unsigned.
// A width or height below 0, or a cell count above the room reader's cap
// (TileMap_SetMaxCells), makes no map: layer_tilemap_create gives -1 and the
// resizers change nothing, each after a debug line.
#pragma once

#include <cstdint>
#include <span>

#include "value/builtin_registry.h"

std::span<const BuiltinFunction> Tilemap_FirstRows();
std::span<const BuiltinFunction> Tilemap_SecondRows();

// The most cells a map made or resized by a script may have (2^26 at start).
void TileMap_SetMaxCells(uint64_t cells);
