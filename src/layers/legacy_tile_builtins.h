// The legacy tile rows of the layer built-in table (layer_tile_*), in its
// order. A legacy tile is a plain element id (a number, not a reference).
//
// Beyond the shared steps (layer_builtin_support.h):
// - layer_tile_exists takes one or two arguments: with one, whether any
//   element of the room has the id; with two, whether the layer holds it as
//   a legacy tile;
// - layer_tile_create (layer, x, y, sprite, left, top, width, height) makes
//   a visible tile, blend 0xFFFFFFFF, alpha 1, scale 1, the sprite unchecked;
//   a missing layer is a debug line and -1;
// - layer_tile_destroy removes the element of the id whatever its type (and
//   a managed layer it leaves empty);
// - the setters and getters act on legacy tiles only, store values
//   unchecked (blend keeps its 32 bits and reads back unsigned; visible is
//   any non-zero flag) and give -1 otherwise; layer_tile_get_region gives
//   [left, top, width, height].
// Most rows name themselves in double quotes in their count errors
// ("\"layer_tile_x\"() - wrong number of arguments").
#pragma once

#include <span>

#include "value/builtin_registry.h"

std::span<const BuiltinFunction> LegacyTile_Rows();
