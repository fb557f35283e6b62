// The background element rows (layer_background_*) and the sprite element
// rows (layer_sprite_*) of the layer built-in table, in its order.
//
// Beyond the shared steps (layer_builtin_support.h): the rows taking an
// element id act on an element of their own type only (another type leaves
// the preset); layer_*_exists and layer_sprite_index preset 0, every other
// row -1, and a getter whose default is not -1 writes it after the count
// check (visible, xscale and yscale 1; tiling, stretch, speed, blend, alpha,
// angle, x and y 0). Setters store what they are given unchecked in the
// field's width (floats, booleans above 0.5, all 32 blend bits) and give -1;
// blends read back unsigned.
// - layer_background_get_id gives the first element named like its layer
//   (ignoring case) when that is a background; layer_sprite_get_id the first
//   element of the given name when that is a sprite;
// - layer_background_create (layer, sprite) and layer_sprite_create (layer,
//   x, y, sprite) put a new unnamed element at the head of the layer's
//   elements and give its id; a missing layer is a runtime error;
// - layer_background_destroy and layer_sprite_destroy remove the element of
//   the id whatever its type (an instance only leaves its layer) and a
//   managed layer it leaves empty;
// - layer_background_change is layer_background_sprite;
//   layer_background_index wraps the index into the sprite's frames
//   (Layer_GetSpriteFrameCount; unchanged without frames);
//   layer_sprite_index stores the index as given.
#pragma once

#include <span>

#include "value/builtin_registry.h"

std::span<const BuiltinFunction> LayerBackground_Rows();
std::span<const BuiltinFunction> LayerSprite_Rows();
